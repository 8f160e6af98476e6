// Fuzzes the preprocessed-scene descriptor, used as the `vorpa` command uses
// it: when it is one and names a header, the scene it names is opened with the
// image, navigation and gain files it names.  Both AVIRIS scenes are there to
// be named, under the names the bundled descriptor uses.
#include <string>

#include "harness.h"
#include "scene_writer.h"
#include "vorpa.h"

namespace files = vorpa::scene_files;

namespace vorpa_fuzz {

namespace {

constexpr char kDescriptor[] = "samples/aviris/f100517t01p00r11rdn_b_preproc.txt";

void run_descriptor() {
    constexpr int kNameSize = 4096;
    char header[kNameSize] = "";
    char image[kNameSize] = "";
    char nav[kNameSize] = "";
    char gain[kNameSize] = "";
    if (checkAvProcessFile(kDescriptor, header, image, nav, gain, kNameSize) != 1) return;
    if (header[0] == '\0') return;
    run_aviris(header, image, nav, gain);
}

}  // namespace

const Harness kHarness{"descriptor",
                       {kDescriptor},
                       [] {
                           write_aviris_obs_files();
                           write_aviris_nav_files();
                           const std::string base = kNavBase;
                           vorpa_samples::write_aviris_descriptor(
                               kDescriptor, base + files::kAvirisHeader,
                               base + files::kAvirisImage, base + "_nav.txt",
                               base + "_gains.txt");
                       },
                       run_descriptor};

}  // namespace vorpa_fuzz
