// Output files of the `vorpa` subcommands are written under a temporary name
// in the folder of the final name and renamed into place only once complete:
// a write that fails, a fatal report of the library or an interrupt never
// leaves a half-written file under the final name.
#pragma once

#include <string>

namespace vorpa_cli {

class OutputFile {
public:
    // Reserves a temporary file beside `final_path`.  Throws a Failure when
    // the folder does not take a new file, or when `final_path` exists and
    // `overwrite` is false.  (`command` names the job, as the other calls
    // here take it.)
    OutputFile(const char *command, const std::string &final_path, bool overwrite);
    // Removes the temporary file unless commit() moved it into place.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    const std::string &temp_path() const { return temp_path_; }
    const std::string &final_path() const { return final_path_; }

    // Gives the finished file the usual permissions of a new file and moves
    // it to the final name; without `overwrite`, a file that appeared there
    // meanwhile is left alone and the process ends with a report.
    void commit();

    // Removes the temporary file now.
    void discard();

private:
    // Stops tracking the temporary file (it was moved into place).
    void forget();

    const char *command_;
    std::string final_path_;
    std::string temp_path_;
    bool overwrite_;
};

// The text of printf's `fmt` and its values, however long (no fixed buffer
// to cut a path or a number short).
std::string format_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Throws the Failure "<message>" (VORPA_ERR_IO) of the job `command`.
[[noreturn]] void command_failure(const char *command, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Refuses (a Failure) an output `path` that exists, unless `overwrite`:
// "<path> exists; give --force to overwrite it".
void refuse_existing(const char *command, const std::string &path, bool overwrite);

// Removes every temporary output file of the process now.
void remove_pending_outputs();

}  // namespace vorpa_cli
