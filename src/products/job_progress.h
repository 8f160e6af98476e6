// What a products job tells its caller while it runs: the lines done, a
// closing summary and notes, through a function the caller passes (the
// command draws a bar on standard error, Python logs).  The products never
// print.
#pragma once

#include <functional>
#include <string>

namespace vorpa_products {

struct ProgressEvent {
    enum class Kind {
        Start,   // the job begins: `total` lines
        Lines,   // `done` of `total` lines are finished
        Finish,  // the job is done: `text` is its summary ("wrote lines 0:100 of 100 to x.nc")
        Note,    // `text` is a remark the caller may show ("wrote x.png (...)")
    };
    Kind kind = Kind::Start;
    long done = 0;
    long total = 0;
    std::string text;
};

// Called on the thread that called the products function, never on a
// worker; an empty function is silence.
using ProgressCallback = std::function<void(const ProgressEvent &event)>;

}  // namespace vorpa_products

namespace vorpa_cli {

// A job's progress as events for `callback`.
class JobProgress {
public:
    // Sends Start for `total` lines.
    JobProgress(const vorpa_products::ProgressCallback &callback, long total);
    // `done` lines are finished.
    void update(long done);
    // The job is done: Finish with `summary`.
    void finish(const std::string &summary);

private:
    const vorpa_products::ProgressCallback &callback_;
    long total_;
};

// Sends the Note `text` to `callback` (when there is one).
void progress_note(const vorpa_products::ProgressCallback &callback, const std::string &text);

}  // namespace vorpa_cli
