// The frame shared by the fuzz harnesses.  Each harness feeds one kind of
// input file to the library through its public interface, end to end (open,
// read every line, close), with the fuzzed file placed among valid companion
// files in a scratch folder.
//
// A harness is one source file that defines `vorpa_fuzz::kHarness`.  The frame
// (harness_main.cpp) writes the companions, warms PROJ, and then, once per
// input, writes the input's bytes to the file(s) the harness names and calls
// its `run`.  The library ends the process on bad input by design, so an exit
// with status 0, 1 or 255 is a normal outcome; a signal or a sanitizer report
// is a fault.
//
// Built with AFL++'s compiler the frame starts AFL's fork server after the
// companions are written and PROJ's database is open, so every input pays only
// for its own run.  Built with a normal compiler the same program replays one
// input file: `fuzz_<kind> FILE` (standard input when FILE is absent).
#pragma once

#include <string>
#include <vector>

#include "scene_files.h"

namespace vorpa_fuzz {

struct Harness {
    const char *kind;
    // Names (relative to the scratch folder) the input's bytes are written to.
    std::vector<std::string> fuzzed_files;
    // Writes the valid companions (and a valid file of the fuzzed kind) into
    // the current directory, the scratch folder.
    void (*prepare)();
    // Drives the library on the files in the current directory.
    void (*run)();
};

extern const Harness kHarness;

// The small scenes every harness uses, written by the scene writer.  Their
// files are in samples/aviris/ and samples/prism/ of the scratch folder, named
// as the bundled samples, so that the bundled descriptor reads here too.
void write_prism_files();
void write_aviris_obs_files();  // observation path: header, image, obs, eph, .gain
void write_aviris_nav_files();  // navigation path: header, image, track, gain list

// Paths of those files, relative to the scratch folder.
extern const char kPrismHeader[];
extern const char kObsBase[];  // base name of the observation-path scene
extern const char kNavBase[];  // base name of the navigation-path scene

// Opens, reads every line of and closes a scene.
void run_prism(const std::string &header);
void run_aviris(const std::string &header, const std::string &image, const std::string &nav,
                const std::string &gain);

}  // namespace vorpa_fuzz
