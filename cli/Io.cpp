#include "Io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corlune::cli {

namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The file that `path` names once its symbolic links are followed, so that the output replaces
// the link's target and the link stays a link. A link whose target does not exist yet names the
// file to create.
std::expected<std::string, std::string> followLinks(const std::string& path) {
    std::string at = path;
    // The system's own limit on links in a row (ELOOP).
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0)
            return std::unexpected(path + ": " + errnoText(errno));
        target.resize(static_cast<std::size_t>(n));
        at = target.starts_with('/') ? target : folderOf(at) + "/" + target;
    }
    return std::unexpected(path + ": " + errnoText(ELOOP));
}

} // namespace

InputFile::InputFile(int fd, std::string name, std::int64_t size)
    : fd_(fd)
    , owned_(fd != STDIN_FILENO)
    , name_(std::move(name))
    , size_(size) {}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(other.fd_)
    , owned_(other.owned_)
    , name_(std::move(other.name_))
    , size_(other.size_)
    , peeked_(std::move(other.peeked_)) {
    other.fd_ = -1;
    other.owned_ = false;
}

InputFile::~InputFile() {
    if (owned_ && fd_ >= 0)
        ::close(fd_);
}

std::expected<InputFile, std::string> InputFile::open(const std::string& path) {
    int fd = STDIN_FILENO;
    std::string name = "stdin";
    if (path != "-") {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::unexpected(path + ": " + errnoText(errno));
        name = path;
    }
    struct stat st {};
    std::int64_t size = -1;
    if (::fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            if (fd != STDIN_FILENO)
                ::close(fd);
            return std::unexpected(path + ": is a folder");
        }
        if (S_ISREG(st.st_mode))
            size = st.st_size;
    }
    return InputFile(fd, std::move(name), size);
}

std::expected<std::size_t, std::string> InputFile::readInto(std::string& buffer, std::size_t max) {
    if (!peeked_.empty()) {
        const std::size_t n = std::min(max, peeked_.size());
        buffer.append(peeked_, 0, n);
        peeked_.erase(0, n);
        return n;
    }
    return readFile(buffer, max);
}

std::expected<std::size_t, std::string> InputFile::readFile(std::string& buffer, std::size_t max) {
    const std::size_t old = buffer.size();
    int error = 0;
    std::size_t got = 0;
    // A buffer that grows by reads (a long record) grows by doubling: resize_and_overwrite
    // makes room for exactly what is asked, which moved the whole buffer at every read.
    if (buffer.capacity() < old + max)
        buffer.reserve(std::max(old + max, 2 * buffer.capacity()));
    // The room is read into as it is: zeroing it first would cost a pass over every byte.
    buffer.resize_and_overwrite(old + max, [&](char* data, std::size_t) {
        for (;;) {
            const ssize_t n = ::read(fd_, data + old, max);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = errno;
            else
                got = static_cast<std::size_t>(n);
            return old + got;
        }
    });
    if (error != 0)
        return std::unexpected(name_ + ": " + errnoText(error));
    return got;
}

bool InputFile::readyNow() const {
    if (size_ >= 0 || !peeked_.empty())
        return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

std::expected<std::string_view, std::string> InputFile::peek(std::size_t n) {
    return peekUntil(n, [](std::string_view) { return false; });
}

std::expected<std::string_view, std::string>
InputFile::peekUntil(std::size_t n, const std::function<bool(std::string_view)>& enough) {
    while (peeked_.size() < n && !enough(peeked_)) {
        auto got = readFile(peeked_, n - peeked_.size());
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            break;
    }
    return std::string_view(peeked_).substr(0, std::min(n, peeked_.size()));
}

std::expected<std::string_view, std::string> InputFile::peekArrived(std::size_t n) {
    // Enough once something came and a pipe holds no more for now; a file is read to `n`.
    return peekUntil(n, [&](std::string_view held) {
        pollfd p{fd_, POLLIN, 0};
        return !held.empty() && size_ < 0 && ::poll(&p, 1, 0) <= 0;
    });
}

std::expected<void, std::string> InputFile::makeRereadable() {
    if (::lseek(fd_, 0, SEEK_CUR) >= 0 && size_ >= 0)
        return {};
    const char* folder = std::getenv("TMPDIR");
    const std::string tmp = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    const int spool = ::open(tmp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spool < 0)
        return std::unexpected(name_ + ": cannot keep a copy in " + tmp + ": " + errnoText(errno));
    std::string block;
    std::int64_t total = 0;
    for (;;) {
        block.clear();
        auto got = readInto(block, 1 << 20);
        if (!got) {
            ::close(spool);
            return std::unexpected(got.error());
        }
        if (*got == 0)
            break;
        std::string_view rest = block;
        while (!rest.empty()) {
            const ssize_t n = ::write(spool, rest.data(), rest.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                const int error = errno;
                ::close(spool);
                return std::unexpected(name_ + ": cannot keep a copy in " + tmp + ": " +
                                       errnoText(error));
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        total += static_cast<std::int64_t>(block.size());
    }
    if (owned_)
        ::close(fd_);
    fd_ = spool;
    owned_ = true;
    size_ = total;
    return rewind();
}

std::expected<void, std::string> InputFile::rewind() {
    peeked_.clear();
    if (::lseek(fd_, 0, SEEK_SET) < 0)
        return std::unexpected(name_ + ": " + errnoText(errno));
    return {};
}

OutputTarget::OutputTarget(int fd, std::string path, std::string name, std::string tempPath,
                           bool ownsDevice)
    : fd_(fd)
    , path_(std::move(path))
    , name_(std::move(name))
    , tempPath_(std::move(tempPath))
    , ownsDevice_(ownsDevice) {}

OutputTarget::OutputTarget(OutputTarget&& other) noexcept
    : fd_(other.fd_)
    , written_(other.written_)
    , writtenBack_(other.writtenBack_)
    , path_(std::move(other.path_))
    , name_(std::move(other.name_))
    , tempPath_(std::move(other.tempPath_))
    , ownsDevice_(other.ownsDevice_) {
    other.ownsDevice_ = false;
    other.fd_ = -1;
    other.path_.clear();
    other.tempPath_.clear();
}

OutputTarget::~OutputTarget() {
    if (ownsDevice_ && fd_ >= 0)
        ::close(fd_);
    if (!path_.empty() && fd_ >= 0) {
        ::close(fd_);
        if (!tempPath_.empty())
            ::unlink(tempPath_.c_str());
    }
}

std::expected<OutputTarget, std::string> OutputTarget::open(const std::string& path) {
    if (path.empty() || path == "-")
        return OutputTarget(STDOUT_FILENO, {}, "stdout", {});
    auto followed = followLinks(path);
    if (!followed)
        return std::unexpected(followed.error());
    const std::string& file = *followed;
    const std::string folder = folderOf(file);
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::unexpected(path + ": is a folder");
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device or a pipe (/dev/null, a fifo) is written as it is: nothing to replace.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return std::unexpected(path + ": " + errnoText(errno));
        return OutputTarget(fd, {}, path, {}, true);
    }
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    std::string tempPath;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // Some file systems have no unnamed files; a named one beside the target then.
        tempPath = folder + "/.corlune-convert-XXXXXX";
        fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    }
    if (fd < 0)
        return std::unexpected(path + ": " + errnoText(errno));
    // An existing target keeps its permissions; a new one gets the usual 0666 less the umask.
    mode_t mode = 0;
    if (::stat(file.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    return OutputTarget(fd, file, path, tempPath);
}

std::expected<void, std::string> OutputTarget::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(name_ + ": " + errnoText(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
    startWriteBack();
    return {};
}

// The commit's fsync would otherwise wait for the whole file at the very end. Asking the
// kernel to start writing each few MiB as they come lets the disk work while the cores still
// convert; the fsync then waits only for the last of it. Only a hint: a failure is the fsync's
// to report.
void OutputTarget::startWriteBack() {
    constexpr std::uint64_t kWriteBackBytes = 4u << 20;
    if (path_.empty() || written_ - writtenBack_ < kWriteBackBytes)
        return;
    ::sync_file_range(fd_, static_cast<off_t>(writtenBack_),
                      static_cast<off_t>(written_ - writtenBack_), SYNC_FILE_RANGE_WRITE);
    writtenBack_ = written_;
}

std::expected<void, std::string> OutputTarget::commit() {
    if (path_.empty())
        return {};
    if (::fsync(fd_) != 0)
        return std::unexpected(name_ + ": " + errnoText(errno));
    std::string from = tempPath_;
    if (from.empty()) {
        // Name the unnamed file beside the target, then move it over the target in one step.
        from = folderOf(path_) + "/.corlune-convert-" + std::to_string(::getpid()) + "-" +
               std::to_string(fd_);
        ::unlink(from.c_str());
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, from.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return std::unexpected(name_ + ": " + errnoText(errno));
    }
    if (::rename(from.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(from.c_str());
        return std::unexpected(name_ + ": " + errnoText(error));
    }
    ::close(fd_);
    fd_ = -1;
    tempPath_.clear();
    path_.clear();
    return {};
}

} // namespace corlune::cli
