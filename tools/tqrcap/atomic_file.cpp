#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tqrcap {
namespace {

std::string Why(int error) { return std::strerror(error); }

}  // namespace

bool AtomicFile::Create(const std::filesystem::path& finalPath, std::string& error) {
    Discard();
    final_ = finalPath;
    const std::filesystem::path dir = finalPath.has_parent_path() ? finalPath.parent_path() : ".";
    const std::string pattern = (dir / ("." + finalPath.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        const int why = errno;
        error = "cannot create a file in " + dir.string() + ": " + Why(why);
        errno = why;
        return false;
    }
    // mkstemp makes the file private; the finished file gets the mode any
    // new file would (0666 less the umask).
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    fd_ = fd;
    temp_ = name.data();
    return true;
}

bool AtomicFile::Commit(std::string& error) {
    if (temp_.empty()) {
        error = "nothing to write to " + final_.string();
        errno = EBADF;
        return false;
    }
    const std::string target = final_.string();
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // Flushed through a descriptor of its own: the writer may have replaced
    // the file under the temporary name (CFITSIO re-creates it).
    int why = 0;
    const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        why = errno;
    }
    if (fd >= 0) {
        close(fd);
    }
    if (why != 0) {
        error = "cannot write " + target + ": " + Why(why);
        Discard();
        errno = why;
        return false;
    }
    // A hard link gives the final name only when it is free; folders that
    // cannot link (some removable-media file systems) fall back to a rename
    // after checking that the name is free.
    if (link(temp_.c_str(), target.c_str()) == 0) {
        unlink(temp_.c_str());
        temp_.clear();
        return true;
    }
    why = errno;
    if (why == EEXIST) {
        error = "cannot write " + target + ": the file already exists";
        Discard();
        errno = why;
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::exists(target, ec) && rename(temp_.c_str(), target.c_str()) == 0) {
        temp_.clear();
        return true;
    }
    error = "cannot give " + target + " its name: " + Why(why);
    Discard();
    errno = why;
    return false;
}

void AtomicFile::Discard() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
}

bool CheckWritableFolder(const std::filesystem::path& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        error = "cannot create the folder " + dir.string() + (ec ? ": " + ec.message() : "");
        return false;
    }
    AtomicFile probe;
    return probe.Create(dir / "write-test", error);  // the probe removes itself
}

}  // namespace tqrcap
