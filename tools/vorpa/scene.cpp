// Recognising the instrument of a scene file and opening it.
#include <string>

#include "commands.h"
#include "scene.h"

namespace vorpa_cli {

namespace {

std::string file_name_part(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool has_files(const SceneFiles &files) {
    return !files.image.empty() || !files.nav.empty() || !files.gain.empty();
}

}  // namespace

std::unique_ptr<Scene> open_scene(const std::string &path, const SceneFiles &files) {
    const std::string name = file_name_part(path);
    // A PRISM header is named after its flight line: prmYYYYMMDDtHHMMSS_...
    if (name.compare(0, 3, "prm") == 0) {
        if (has_files(files))
            throw UsageError("--image, --nav and --gain apply to AVIRIS scenes only");
        return open_prism_scene(path);
    }
    if (!name.empty() && name[0] == 'f')
        throw CommandError(path + ": AVIRIS scenes cannot be opened by this build");
    throw CommandError(path +
                       ": not a scene header (a PRISM header is named prm..., an AVIRIS "
                       "header f...)");
}

}  // namespace vorpa_cli
