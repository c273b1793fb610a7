#include "tools/vexak-sim/checked_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace checkedstdout {

namespace {

FILE* original = nullptr;
// The errno of the first write that failed, 0 while none did.
int firstFailure = 0;

void failed(int code) {
    if (firstFailure == 0) firstFailure = code != 0 ? code : EIO;
}

// stdio's write: the whole buffer, or the failure kept (the stream then sets its error flag).
ssize_t writeOut(void*, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed(n < 0 ? errno : EIO);
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);  // less than size is stdio's error; never negative
}

}  // namespace

void install() {
    // A program started with standard output or error closed would give that number to the next file it
    // opens (a medium of the state), and its lines would land there: the number is taken by a descriptor
    // that takes no write, so a line printed still fails as on a closed one (EBADF).
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO})
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int stand = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (stand >= 0 && stand != fd) {
                dup2(stand, fd);
                ::close(stand);
            }
        }
    cookie_io_functions_t functions{};
    functions.write = writeOut;
    FILE* checked = fopencookie(nullptr, "w", functions);
    if (checked == nullptr) return;  // the plain stream, unchecked, rather than none
    // Line by line, also into a file or a pipe: a signal's ending loses no line already printed.
    std::setvbuf(checked, nullptr, _IOLBF, BUFSIZ);
    original = stdout;
    stdout = checked;
}

int close(int exitCode) {
    if (original != nullptr) {
        if (std::fclose(stdout) != 0) failed(errno);
        stdout = original;  // nothing was written through it: it holds nothing to flush at exit
    } else if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        failed(errno);
    }
    // Some filesystems report a failed write only when the file is closed; a descriptor the program was
    // started without has been reported by its first write.
    if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) failed(errno);
    if (firstFailure == 0) return exitCode;
    if (firstFailure != EPIPE)
        std::fprintf(stderr, "vexak-sim: write error on standard output: %s\n", std::strerror(firstFailure));
    return 1;
}

}  // namespace checkedstdout
