/*
 * Turns a job's progress into events for the caller's function; an empty function makes each call
 * do nothing.
 */
#include "job_progress.h"

namespace vorpa_cli {

using vorpa_products::ProgressEvent;

// Keeps a reference to `callback`, so the caller's function must outlive this object.
JobProgress::JobProgress(const vorpa_products::ProgressCallback &callback, long total)
    : callback_(callback), total_(total) {
    if (callback_) callback_(ProgressEvent{ProgressEvent::Kind::Start, 0, total_, {}});
}

void JobProgress::update(long done) {
    if (callback_) callback_(ProgressEvent{ProgressEvent::Kind::Lines, done, total_, {}});
}

// Reports the total as done, whatever update() last said.
void JobProgress::finish(const std::string &summary) {
    if (callback_)
        callback_(ProgressEvent{ProgressEvent::Kind::Finish, total_, total_, summary});
}

void progress_note(const vorpa_products::ProgressCallback &callback, const std::string &text) {
    if (callback) callback(ProgressEvent{ProgressEvent::Kind::Note, 0, 0, text});
}

}  // namespace vorpa_cli
