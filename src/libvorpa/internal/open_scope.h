// The scene interface opens scenes with the same units that open_prism and
// open_aviris use, on any thread, without their process-wide side effects.
// While a SceneOpenScope exists on a thread:
//  - progress lines and the one warning that does not end the work are kept
//    in the scope's list instead of being printed or handed to the log
//    function of vorpa_set_log;
//  - the openers create no UTM transform (the scene interface makes its own
//    per reading thread) and leave the PRISM reader's work arrays alone.
// Outside such a scope nothing changes.
#pragma once

#include <string>
#include <vector>

namespace vorpa {

class SceneOpenScope {
public:
    explicit SceneOpenScope(std::vector<std::string> *lines);
    ~SceneOpenScope();
    SceneOpenScope(const SceneOpenScope &) = delete;
    SceneOpenScope &operator=(const SceneOpenScope &) = delete;

private:
    std::vector<std::string> *previous_;
};

// The lines of the scope open on this thread, or null outside any.
std::vector<std::string> *scene_open_lines();

// True inside a SceneOpenScope on this thread.
inline bool in_scene_open() { return scene_open_lines() != nullptr; }

}  // namespace vorpa
