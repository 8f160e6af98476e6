// Recognising the instrument of a scene file and opening it.
#include "scene.h"

#include <string>
#include <vector>

#include "commands.h"
#include "vorpa.h"

namespace vorpa_cli {

namespace {

std::string file_name_part(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Longest file name a descriptor line may give, terminator included.
constexpr int kNameSize = 4096;

bool has_files(const SceneFiles &files) {
    return !files.image.empty() || !files.nav.empty() || !files.gain.empty();
}

}  // namespace

std::string Scene::flight_name() const {
    const std::vector<std::string> files = source_files();
    if (files.empty()) return std::string();
    // prmYYYYMMDDtHHMMSS and fYYMMDDtNNpNNrNN, as the flight lines are named:
    // '#' stands for a digit.
    const std::string name = file_name_part(files.front());
    for (const char *pattern : {"prm########t######", "f######t##p##r##"}) {
        const std::string p = pattern;
        bool match = name.size() >= p.size();
        for (std::size_t i = 0; match && i < p.size(); ++i)
            match = p[i] == '#' ? name[i] >= '0' && name[i] <= '9' : name[i] == p[i];
        if (match) return name.substr(0, p.size());
    }
    return std::string();
}

std::unique_ptr<Scene> open_scene(const std::string &path, const SceneFiles &files) {
    const std::string name = file_name_part(path);
    // A PRISM header is named after its flight line: prmYYYYMMDDtHHMMSS_...
    if (name.compare(0, 3, "prm") == 0) {
        if (has_files(files))
            throw UsageError("--image, --nav and --gain apply to AVIRIS scenes only");
        return open_prism_scene(path);
    }
    // An AVIRIS preprocessed-scene descriptor carries its marker on its first
    // line and names the header and the other files; a name given on the
    // command line wins over the descriptor's.  The names are used as they
    // stand, relative to the working directory.
    {
        std::vector<char> hdr(kNameSize, '\0'), img(kNameSize, '\0'), nav(kNameSize, '\0'),
            gain(kNameSize, '\0');
        int32_t is_descriptor = 0;
        vorpa_error err;
        if (vorpa_check_descriptor(path.c_str(), hdr.data(), img.data(), nav.data(),
                                   gain.data(), kNameSize, &is_descriptor, &err) != 0)
            raise_failure(command_name(), open_failure(path, err));
        if (is_descriptor == 1) {
            if (hdr[0] == '\0') throw CommandError(path + ": the descriptor names no hdrfile");
            SceneFiles named{img.data(), nav.data(), gain.data()};
            if (!files.image.empty()) named.image = files.image;
            if (!files.nav.empty()) named.nav = files.nav;
            if (!files.gain.empty()) named.gain = files.gain;
            return open_aviris_scene(hdr.data(), named);
        }
    }
    // An AVIRIS header is named after its flight line: fYYMMDDt..._...
    if (!name.empty() && name[0] == 'f') return open_aviris_scene(path, files);
    throw CommandError(path +
                       ": not a scene header (a PRISM header is named prm..., an AVIRIS "
                       "header f...)");
}

}  // namespace vorpa_cli
