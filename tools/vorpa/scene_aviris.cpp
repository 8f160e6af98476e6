// An AVIRIS scene seen through the instrument-neutral Scene interface.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "scene.h"
#include "scene_files.h"
#include "scene_record.h"
#include "vorpa.h"

namespace vorpa_cli {

namespace {

class AvirisSceneView : public RecordSceneView<AvirisPrivateData> {
public:
    AvirisSceneView(const std::string &header, const SceneFiles &files)
        : header_(header), files_(files) {
        vorpa_error err;
        if (vorpa_open_aviris(header.c_str(), files.image.c_str(), files.nav.c_str(),
                              files.gain.c_str(), &data_, &err) != 0)
            raise_failure(command_name(), open_failure(header, err));
        line_radiance_ = data_->Lt;
        open_observation_image();
    }
    ~AvirisSceneView() override {
        if (obs_fd_ >= 0) ::close(obs_fd_);
        vorpa_close_aviris(data_);
    }
    AvirisSceneView(const AvirisSceneView &) = delete;
    AvirisSceneView &operator=(const AvirisSceneView &) = delete;

    Instrument instrument() const override { return Instrument::Aviris; }
    const char *instrument_name() const override { return "AVIRIS"; }
    std::vector<std::string> source_files() const override {
        // Companion files are the scene base name plus a fixed suffix.
        char *cut = getinbasename_av(header_.c_str());
        const std::string base = cut != nullptr ? cut : "";
        std::free(cut);
        std::vector<std::string> files = {header_};
        files.push_back(files_.image.empty() ? base + vorpa::scene_files::kAvirisImage
                                             : files_.image);
        if (files_.nav.empty()) {
            files.push_back(base + vorpa::scene_files::kAvirisObsHeader);
            files.push_back(base + vorpa::scene_files::kAvirisEphemeris);
            files.push_back(base + vorpa::scene_files::kAvirisObsImage);
        } else {
            files.push_back(files_.nav);
        }
        if (!files_.gain.empty())
            files.push_back(files_.gain);
        else if (data_ != nullptr && data_->invGain != nullptr)
            files.push_back(base + vorpa::scene_files::kAvirisGain);
        return files;
    }

    bool map_grid(MapGrid *grid) const override {
        if (data_->pj == nullptr) return false;  // geometry from a navigation track
        grid->zone = data_->utmZone;
        grid->south = false;  // northings are always those of the northern form
        grid->easting = data_->easting;
        grid->northing = data_->northing;
        grid->pixel_size = data_->pixSize;
        // The header's "rotation angle" turns the grid clockwise.
        grid->rotation_deg = -static_cast<double>(data_->rotation);
        return true;
    }

    void read(int line) override {
        vorpa_error err;
        if (vorpa_read_aviris(data_, line, &err) != 0)
            raise_failure(
                command_name(),
                library_failure("cannot read line " + std::to_string(line) + " of " + header_,
                                err));
        line_ = line;
        line_radiance_ = data_->Lt;
        // The record holds every line's geolocation and angles.
        first_ = static_cast<std::size_t>(line) * data_->npix;
    }
    double altitude_m() const override {
        // A navigation track gives km; the position ephemeris gives metres.
        const double alt = data_->alt[line_];
        return data_->haveNav != 0 ? alt * 1000.0 : alt;
    }
    float radiance(int band, int pixel) const override {
        // Band-major: band b of pixel p at b * npix + p.
        return line_radiance_[static_cast<std::size_t>(band) * data_->npix + pixel];
    }

    int observation_bands() const override { return obs_fd_ >= 0 ? kObservationFileBands : 0; }
    void read_observation(int first, int count, float *out) override {
        // Positional reads: any number of threads at once.
        const std::size_t bytes = static_cast<std::size_t>(kObservationFileBands) *
                                  static_cast<std::size_t>(data_->npix) * sizeof(float) *
                                  static_cast<std::size_t>(count);
        const off_t at = static_cast<off_t>(first) * static_cast<off_t>(kObservationFileBands) *
                         static_cast<off_t>(data_->npix) * static_cast<off_t>(sizeof(float));
        std::size_t done = 0;
        char *to = reinterpret_cast<char *>(out);
        while (done < bytes) {
            const ssize_t got =
                ::pread(obs_fd_, to + done, bytes - done, at + static_cast<off_t>(done));
            if (got <= 0)
                raise_failure(
                    command_name(),
                    CommandError(
                        "cannot read lines " + std::to_string(first) + " to " +
                        std::to_string(first + count - 1) + " of " + obs_path_ + ": " +
                        (got < 0 ? std::strerror(errno) : "the file ends before them")));
            done += static_cast<std::size_t>(got);
        }
    }

private:
    // The observation image the library read the angles and times from
    // (ten float32 bands a line, band after band, in the machine's order),
    // kept open to hand its bands over as they stand.
    static constexpr int kObservationFileBands = 10;
    void open_observation_image() {
        if (!files_.nav.empty() || data_->haveNav != 0) return;
        char *cut = getinbasename_av(header_.c_str());
        const std::string path =
            std::string(cut != nullptr ? cut : "") + vorpa::scene_files::kAvirisObsImage;
        std::free(cut);
        obs_path_ = path;
        obs_fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (obs_fd_ < 0)
            raise_failure(command_name(),
                          CommandError("cannot open " + path + ": " + std::strerror(errno)));
    }

    std::string header_;
    SceneFiles files_;
    int line_ = 0;
    const float *line_radiance_ = nullptr;  // the current line's radiance
    std::string obs_path_;
    int obs_fd_ = -1;
};

}  // namespace

std::unique_ptr<Scene> open_aviris_scene(const std::string &header, const SceneFiles &files) {
    return std::make_unique<AvirisSceneView>(header, files);
}

}  // namespace vorpa_cli
