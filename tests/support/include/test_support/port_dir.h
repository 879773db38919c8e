// A temporary port directory: sets TELLVANE_PORTS_DIR for the test's lifetime and links comN
// entries in it, so COMn names resolve to test devices. USB serial devices of the machine get no
// number in it, unless the test allows them.
#pragma once

#include <optional>
#include <string>

#include "test_support/scratch_dir.h"

namespace test_support {

class PortDir {
public:
    PortDir();
    ~PortDir();
    PortDir(const PortDir&) = delete;
    PortDir& operator=(const PortDir&) = delete;

    const std::string& path() const { return path_; }
    // Links com<number> to target; returns the link's path.
    std::string link(int number, const std::string& target);
    void unlink(int number);
    // Removes the entry that keeps devices from getting numbers by themselves.
    void allow_automatic_numbers();

private:
    ScratchDir dir_{"ports"};
    std::string path_ = dir_.path().string();
    std::optional<std::string> previous_;
};

}  // namespace test_support
