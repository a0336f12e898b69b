/*
 * Each class here changes something outside the test, such as a directory, an environment variable
 * or a stream's descriptor, and its destructor undoes the change. Constructors save the old state
 * before they touch it, and a flag, an empty path or -1 marks that there is nothing to undo.
 * CapturedOutput builds on ScratchFile: it points the stream's descriptor at the scratch file, and
 * puts the old one back before the text is read.
 */
#include "TestDir.h"

#include "ReportLastError.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace test {

namespace {

// Shared by TestDir and ScratchFile; being atomic, it gives objects made at once on different
// threads different names.
std::atomic<unsigned> g_counter{0};

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
    // An empty value makes _putenv_s remove the variable, so on Windows null and "" come to the
    // same.
    _putenv_s(name, value == nullptr ? "" : value);
#else
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
#endif
}

void ApplyTimeZone() {
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
}

}  // namespace

TestDir::TestDir() {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    // A name taken meanwhile is tried again under the next one; any other
    // failure leaves the directory unmade (Ok() false) rather than spin.
    for (unsigned attempt = 0; !error && attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "diglist-test-" << stamp << "-" << g_counter++ << "-" << attempt;
        fs::path candidate = base / name.str();
        // An existing directory gives false with no error set, which is what sends the loop on to
        // the next name.
        if (fs::create_directory(candidate, error)) {
            path_ = candidate.string();
            return;
        }
    }
}

TestDir::~TestDir() {
    if (!Ok()) {
        return;
    }
    std::error_code error;
    // Tests make files and folders read-only or unreadable; removal must
    // still get through. Links are left alone: their targets may lie outside
    // the directory.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    // The iterator opens a folder when it is incremented past it, so the body has restored the
    // folder's permissions by then.
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_symlink(error)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
    fs::remove_all(path_, error);
}

std::string TestDir::operator/(const std::string& relative) const {
    // An absolute right-hand side would replace path_ altogether, so `relative` must really be
    // relative.
    return Ok() ? (fs::path(path_) / relative).string() : std::string();
}

std::string TestDir::Write(const std::string& relative, const std::string& content) {
    if (!Ok()) {
        return std::string();
    }
    fs::path full = fs::path(path_) / relative;
    std::error_code error;
    fs::create_directories(full.parent_path(), error);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // Checked after close(), since buffered bytes may fail to reach the disk only then.
    return out ? full.string() : std::string();
}

std::string TestDir::MakeDir(const std::string& relative) {
    if (!Ok()) {
        return std::string();
    }
    fs::path full = fs::path(path_) / relative;
    std::error_code error;
    fs::create_directories(full, error);
    return !error && fs::is_directory(full, error) ? full.string() : std::string();
}

bool TestDir::Exists(const std::string& relative) const {
    std::error_code error;
    const fs::file_type type = fs::symlink_status(fs::path(path_) / relative, error).type();
    return Ok() && type != fs::file_type::not_found && type != fs::file_type::none;
}

std::string TestDir::Read(const std::string& relative) const {
    std::ifstream in(fs::path(path_) / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ScopedChdir::ScopedChdir(const std::string& path) : saved_(fs::current_path().string()) {
    fs::current_path(path);
}

ScopedChdir::~ScopedChdir() {
    std::error_code error;
    // Uses the error_code overload because an exception leaving a destructor would end the
    // program.
    fs::current_path(saved_, error);
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    // Copied, as a later change to the environment may invalidate getenv's pointer; hadOld_ tells
    // an unset variable from an empty one.
    old_ = hadOld_ ? old : "";
    SetEnv(name, value);
}

ScopedEnvironment::~ScopedEnvironment() { SetEnv(name_.c_str(), hadOld_ ? old_.c_str() : nullptr); }

void ScopedTimeZone::Set(const char* zone) {
    // Only the first Set saves the zone; saving again would record this object's own setting as
    // the one to restore.
    if (!set_) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        old_ = hadOld_ ? old : "";
        set_ = true;
    }
    SetEnv("TZ", zone);
    ApplyTimeZone();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (set_) {
        SetEnv("TZ", hadOld_ ? old_.c_str() : nullptr);
        ApplyTimeZone();
    }
}

namespace {

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return getpid();
#endif
}

}  // namespace

ScratchFile::ScratchFile() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) {
        return;
    }
    std::ostringstream name;
    name << "diglist-scratch-" << ProcessId() << "-" << g_counter++;
    const std::string path = (base / name.str()).string();
    file_ = std::fopen(path.c_str(), "w+b");
    if (file_ != nullptr) {
        path_ = path;
    }
}

ScratchFile::~ScratchFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
        // Comes after fclose because Windows does not normally remove an open file.
        std::remove(path_.c_str());
    }
}

std::string ScratchFile::Text() const {
    std::string text;
    if (file_ == nullptr) {
        return text;
    }
    std::fflush(file_);
    // Writes have left the position at the end. Reading on to end of file puts it back there, so
    // later writes append.
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) {
        text += static_cast<char>(c);
    }
    return text;
}

CapturedOutput::CapturedOutput(FILE* stream) : stream_(stream), saved_(-1) {
    // Without a scratch file nothing is captured, and Text() is empty.
    if (scratch_.File() == nullptr) {
        return;
    }
    // Text buffered before the capture must go to the old target, not into the scratch file.
    std::fflush(stream_);
    saved_ = DupFd(FdOf(stream_));
    Dup2Fd(FdOf(scratch_.File()), FdOf(stream_));
}

CapturedOutput::~CapturedOutput() { Restore(); }

void CapturedOutput::Restore() {
    if (saved_ >= 0) {
        // Captured text still in the buffer has to reach the scratch file before the descriptor is
        // switched back.
        std::fflush(stream_);
        Dup2Fd(saved_, FdOf(stream_));
        CloseFd(saved_);
        // Makes the destructor's call do nothing once Text() has restored the stream.
        saved_ = -1;
    }
}

std::string CapturedOutput::Text() {
    Restore();
    return scratch_.Text();
}

std::string MessageOf(DWORD code) {
    CapturedOutput err(stderr);
    // Set after the capture is in place, since opening the scratch file may itself change the last
    // error.
    SetLastError(code);
    ReportLastError();
    return err.Text();
}

#ifdef _WIN32
int FdOf(FILE* stream) { return _fileno(stream); }
int DupFd(int fd) { return _dup(fd); }
// Closes what `to` referred to, so a caller wanting it back must duplicate it first.
int Dup2Fd(int from, int to) { return _dup2(from, to); }
int CloseFd(int fd) { return _close(fd); }
#else
int FdOf(FILE* stream) { return fileno(stream); }
int DupFd(int fd) { return dup(fd); }
int Dup2Fd(int from, int to) { return dup2(from, to); }
int CloseFd(int fd) { return close(fd); }
#endif

}  // namespace test
