// A file that appears under its final name only when it is complete: it is
// written under a hidden temporary name in the same folder and moved to the
// final name at the end, without overwriting a file that is already there.
// An abandoned or failed write leaves nothing under the final name.
#ifndef TQRCAP_ATOMIC_FILE_H
#define TQRCAP_ATOMIC_FILE_H

#include <filesystem>
#include <string>

namespace tqrcap {

class AtomicFile {
  public:
    AtomicFile() = default;
    ~AtomicFile() { Discard(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the empty temporary file ".NAME.XXXXXX" beside finalPath, open
    // for writing through fd() (positioned writes included, so a writer can
    // go back to rewrite a header) or by name through tempPath() (a writer may
    // replace it under that name). False with the folder and why in error, and
    // errno saying why, for writers that word their own messages.
    bool Create(const std::filesystem::path& finalPath, std::string& error);

    int fd() const { return fd_; }
    const std::string& tempPath() const { return temp_; }
    const std::filesystem::path& finalPath() const { return final_; }

    // Flushes the data to disk and gives the file its final name; false (and
    // the temporary file removed) when that fails or the name is taken, with
    // errno saying why (EEXIST for a taken name).
    bool Commit(std::string& error);
    // Removes the temporary file; nothing happens after a Commit.
    void Discard();

  private:
    std::filesystem::path final_;
    std::string temp_;
    int fd_ = -1;
};

// True when a file can be created in dir (after creating dir when missing):
// probed with a real temporary file, so read-only mounts, permissions and
// quotas on the folder show up before any work starts. False with why in error.
bool CheckWritableFolder(const std::filesystem::path& dir, std::string& error);

}  // namespace tqrcap

#endif  // TQRCAP_ATOMIC_FILE_H
