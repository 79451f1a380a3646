#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace corlune::cli {

// A file opened for reading, or standard input for "-". The first bytes can be looked at before
// reading starts (to find the format), and are then read again.
class InputFile {
public:
    static std::expected<InputFile, std::string> open(const std::string& path);
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    InputFile(const InputFile&) = delete;
    ~InputFile();

    // Appends up to `max` bytes to `buffer`; 0 at the end. An error is a message.
    std::expected<std::size_t, std::string> readInto(std::string& buffer, std::size_t max);
    // The first bytes (up to `n`), without consuming them.
    std::expected<std::string_view, std::string> peek(std::size_t n);
    // The first bytes (up to `n`) that have come, without consuming them: from a pipe it waits
    // only for the first, so a live stream is not held up.
    std::expected<std::string_view, std::string> peekArrived(std::size_t n);
    // The first bytes (up to `n`), without consuming them, read only until `enough` holds for
    // them: from a pipe, no longer than the bytes it needs.
    std::expected<std::string_view, std::string>
    peekUntil(std::size_t n, const std::function<bool(std::string_view)>& enough);
    // Whether a read now would find bytes without waiting: always for a regular file; for a
    // pipe, terminal or socket only when the writer has sent them already.
    bool readyNow() const;

    const std::string& name() const { return name_; }
    std::int64_t size() const { return size_; } // -1 when unknown (a pipe)

    // For formats read twice: a pipe is first copied to an unnamed temporary file (memory stays
    // flat), then rewind() starts again from the first byte.
    std::expected<void, std::string> makeRereadable();
    std::expected<void, std::string> rewind();

private:
    InputFile(int fd, std::string name, std::int64_t size);
    std::expected<std::size_t, std::string> readFile(std::string& buffer, std::size_t max);
    int fd_ = -1;
    bool owned_ = false;
    std::string name_;
    std::int64_t size_ = -1;
    std::string peeked_;
};

// Where the output goes: standard output, or a file that appears only when the run succeeds.
// The file is written as an unnamed file in the target's folder (so a killed run leaves nothing)
// and linked in place of the target by commit(). A symbolic link is followed: the file it names
// is replaced, the link stays.
class OutputTarget {
public:
    static std::expected<OutputTarget, std::string> open(const std::string& path);
    OutputTarget(OutputTarget&& other) noexcept;
    OutputTarget& operator=(OutputTarget&&) = delete;
    OutputTarget(const OutputTarget&) = delete;
    ~OutputTarget(); // without commit(): the target is left as it was

    std::expected<void, std::string> write(std::string_view bytes);
    std::expected<void, std::string> commit();
    const std::string& name() const { return name_; }
    bool isFile() const { return !path_.empty(); }

private:
    OutputTarget(int fd, std::string path, std::string name, std::string tempPath,
                 bool ownsDevice = false);
    void startWriteBack();
    int fd_ = -1;
    std::uint64_t written_ = 0;     // bytes written so far
    std::uint64_t writtenBack_ = 0; // of which the kernel was asked to start writing
    std::string path_;              // the file replaced, links followed; empty: standard output
    std::string name_;              // for messages
    std::string tempPath_;          // only when the system has no unnamed files: a named temporary
    bool ownsDevice_ = false;       // a device or pipe named by -o, written directly
};

} // namespace corlune::cli
