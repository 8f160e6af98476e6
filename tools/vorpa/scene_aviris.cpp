// An AVIRIS scene seen through the instrument-neutral Scene interface.
#include <cstdlib>
#include <string>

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
    }
    ~AvirisSceneView() override { vorpa_close_aviris(data_); }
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

private:
    std::string header_;
    SceneFiles files_;
    int line_ = 0;
    const float *line_radiance_ = nullptr;  // the current line's radiance
};

}  // namespace

std::unique_ptr<Scene> open_aviris_scene(const std::string &header, const SceneFiles &files) {
    return std::make_unique<AvirisSceneView>(header, files);
}

}  // namespace vorpa_cli
