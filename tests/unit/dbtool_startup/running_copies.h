#pragma once

#include "test_files.h"

#include <string>
#include <sys/types.h>
#include <vector>

// Processes that run an executable of a chosen file name: copies of the
// system's `sleep`, placed in a scratch folder under that name, so that no
// other program on the machine (another test run included) shares it.
class RunningCopies {
public:
    explicit RunningCopies(std::string fileName);
    ~RunningCopies(); // kills and reaps every copy
    RunningCopies(const RunningCopies&) = delete;
    RunningCopies& operator=(const RunningCopies&) = delete;

    // Starts one more copy and waits until the system shows its executable.
    void start();
    // Removes the program file; the running copies keep running.
    void deleteProgramFile();

    const std::string& fileName() const { return fileName_; }

private:
    test_files::ScratchDir dir_;
    std::string fileName_;
    std::vector<pid_t> children_;
};

// A file name no other process uses: `stem` followed by this process's id.
std::string uniqueProgramName(const std::string& stem);
