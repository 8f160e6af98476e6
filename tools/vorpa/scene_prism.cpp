// A PRISM scene seen through the instrument-neutral Scene interface.
#include <strings.h>

#include <fstream>
#include <string>

#include "commands.h"
#include "scene.h"
#include "scene_files.h"
#include "scene_record.h"
#include "vorpa.h"

namespace vorpa_cli {

namespace {

class PrismSceneView : public RecordSceneView<PrismPrivateData> {
public:
    explicit PrismSceneView(const std::string &header) : header_(header) {
        vorpa_error err;
        if (vorpa_open_prism(header.c_str(), &data_, &err) != 0)
            raise_failure(command_name(), open_failure(header, err));
        south_ = names_south(header);
    }
    ~PrismSceneView() override { vorpa_close_prism(data_); }
    PrismSceneView(const PrismSceneView &) = delete;
    PrismSceneView &operator=(const PrismSceneView &) = delete;

    Instrument instrument() const override { return Instrument::Prism; }
    const char *instrument_name() const override { return "PRISM"; }
    std::vector<std::string> source_files() const override {
        // The image is the header path up to the first "_" of its file name,
        // followed by the image suffix.
        const std::size_t slash = header_.rfind('/');
        const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        const std::size_t cut = header_.find('_', start);
        return {header_, header_.substr(0, cut) + vorpa::scene_files::kPrismImage};
    }

    bool map_grid(MapGrid *grid) const override {
        grid->zone = data_->utmZone;
        grid->south = south_;
        grid->easting = data_->easting;
        grid->northing = data_->northing;
        grid->pixel_size = data_->pixSize;
        grid->rotation_deg = data_->rotation;  // the header's own "rotation=" sense
        return true;
    }

    void read(int line) override {
        vorpa_error err;
        if (vorpa_read_prism(data_, line, &err) != 0)
            raise_failure(
                command_name(),
                library_failure("cannot read line " + std::to_string(line) + " of " + header_,
                                err));
    }
    double altitude_m() const override { return data_->alt * 1000.0; }  // the record: km
    float radiance(int band, int pixel) const override {
        // Pixel-major: band b of pixel p at p * numBands + b.
        return data_->Lt[static_cast<std::size_t>(pixel) * data_->numBands + band];
    }

private:
    // The hemisphere word of the header's "map info" (its ninth field, taken
    // apart at the commas, as the library takes it): "South" in any case.
    static bool names_south(const std::string &header) {
        std::ifstream in(header);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("map info") == std::string::npos) continue;
            std::size_t start = 0;
            for (int field = 0; field < 8; ++field) {
                start = line.find(',', start);
                if (start == std::string::npos) return false;
                ++start;
            }
            std::string word = line.substr(start, line.find(',', start) - start);
            std::string trimmed;
            for (char c : word)
                if (c != ' ' && c != '\t' && c != '\r') trimmed += c;
            return strcasecmp(trimmed.c_str(), "South") == 0;
        }
        return false;
    }

    std::string header_;
    bool south_ = false;
};

}  // namespace

std::unique_ptr<Scene> open_prism_scene(const std::string &header) {
    return std::make_unique<PrismSceneView>(header);
}

}  // namespace vorpa_cli
