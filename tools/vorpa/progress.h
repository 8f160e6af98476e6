// Progress of a line-by-line job on standard error: a bar with the
// percentage, the rate in lines per second and the time left while standard
// error is a terminal, and one plain closing line otherwise.
#pragma once

#include <chrono>
#include <string>

#include "job_progress.h"

namespace vorpa_cli {

class Progress {
public:
    // `total` lines; `quiet` silences everything.
    Progress(const char *command, long total, bool quiet);

    // `done` lines are finished.  Redraws the bar at most ten times a second.
    void update(long done);

    // Ends the bar and prints `summary` (one line, no line end) followed by
    // the rate.
    void finish(const std::string &summary);

private:
    void draw(long done, double elapsed);

    const char *command_;
    long total_;
    bool quiet_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};

// Where a subcommand shows the notes of a products job.
enum class NoteStream {
    StderrWhenQuiet,  // standard error, and only without a bar and closing line (quiet)
    Out,              // the command's output, out()
};

// The progress of a products job as the command shows it: a Progress bar
// and closing line headed "vorpa <command>: ", silent when `quiet`; each
// note as a line "vorpa <command>: <note>" on `notes`.
vorpa_products::ProgressCallback progress_display(const char *command, bool quiet,
                                                  NoteStream notes);

}  // namespace vorpa_cli
