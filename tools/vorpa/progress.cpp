/*
 * Shows how far a scene operation has come, as a bar redrawn in place on standard error and a
 * closing line with the time taken. progress_display wraps this for the products library: a Start
 * event creates a Progress, Lines events update it, and Finish prints the summary and drops it.
 * The bar is drawn only on a terminal, while the closing line is also written to a file or pipe
 * unless the display is quiet.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "commands.h"

namespace vorpa_cli {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// "1:02:03" or "2:03".
std::string clock_text(double seconds) {
    // Written as a negation so that NaN, which fails every comparison, also becomes 0.
    if (!(seconds >= 0)) seconds = 0;
    // Rounding before the split avoids a "0:60": 59.6 s becomes 60 and prints as "1:00".
    long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

Progress::Progress(const char *command, long total, bool quiet)
    : command_(command),
      total_(total),
      quiet_(quiet),
      terminal_(isatty(STDERR_FILENO) == 1),
      start_(Clock::now()),
      last_draw_(start_) {
    // The library's progress lines (standard output, which may share the
    // terminal or the file) come before the bar.
    std::fflush(stdout);
    // An empty bar appears at once, before the first lines are done.
    if (!quiet_ && terminal_) draw(0, 0.0);
}

void Progress::update(long done) {
    if (quiet_ || !terminal_) return;
    Clock::time_point now = Clock::now();
    // Limits redrawing to about ten times a second, but the last update always passes so that the
    // bar can reach its end.
    if (done < total_ && seconds_between(last_draw_, now) < 0.1) return;
    last_draw_ = now;
    draw(done, seconds_between(start_, now));
}

void Progress::draw(long done, double elapsed) {
    constexpr int kWidth = 30;
    // An empty job counts as complete, which avoids dividing by zero.
    double fraction =
        total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 1.0;
    int filled = static_cast<int>(fraction * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    // Assumes the average speed so far holds: 450 of 900 lines in 9 s is 50 lines/s, so 15 marks
    // are filled and "0:09" is left. Before any line is done there is no estimate.
    std::string left =
        rate > 0 ? clock_text(static_cast<double>(total_ - done) / rate) : "-:--";
    std::fprintf(stderr, "\r%s %3d%% [%s] %ld/%ld lines  %.1f lines/s  %s left ", command_,
                 static_cast<int>(fraction * 100.0), bar, done, total_, rate, left.c_str());
    std::fflush(stderr);
}

vorpa_products::ProgressCallback progress_display(const char *command, bool quiet,
                                                  NoteStream notes) {
    using Kind = vorpa_products::ProgressEvent::Kind;
    std::shared_ptr<Progress> bar;
    // The shared pointer keeps the lambda copyable, and `mutable` lets Start replace it. `command`
    // is held as a pointer, so its text must outlive the callback.
    return [command, quiet, notes, bar](const vorpa_products::ProgressEvent &event) mutable {
        switch (event.kind) {
            case Kind::Start:
                bar = std::make_shared<Progress>(command, event.total, quiet);
                break;
            // Lines or Finish without a Start before them are ignored.
            case Kind::Lines:
                if (bar) bar->update(event.done);
                break;
            case Kind::Finish:
                if (bar) bar->finish(std::string("vorpa ") + command + ": " + event.text);
                bar.reset();
                break;
            case Kind::Note:
                if (notes == NoteStream::Out) {
                    std::fprintf(out(), "vorpa %s: %s\n", command, event.text.c_str());
                } else if (quiet) {
                    std::fprintf(stderr, "vorpa %s: %s\n", command, event.text.c_str());
                }
                break;
        }
    };
}

void Progress::finish(const std::string &summary) {
    std::fflush(stdout);
    if (quiet_) return;
    double elapsed = seconds_between(start_, Clock::now());
    // Goes back to the line's start and erases the bar, whose text may be longer than the summary.
    if (terminal_) std::fputs("\r\033[K", stderr);
    double rate = elapsed > 0 ? static_cast<double>(total_) / elapsed : 0.0;
    std::fprintf(stderr, "%s in %.2f s (%.1f lines/s)\n", summary.c_str(), elapsed, rate);
    std::fflush(stderr);
}

}  // namespace vorpa_cli
