/*
 * Gives the host functions their Windows form: names go from UTF-8 to wide strings on the way into
 * the system, and its errors come back as the tool's words through SystemErrorText. Programs are
 * found by FindProgram, which both ProgramProblem and RunProgram use, and are started from a
 * command line built with Quoted. Secret files are opened first and then have their owner and
 * access list checked on that same handle. Console control events arrive on threads of the
 * system's, so the handlers share atomics and one mutex-guarded function with InterruptCatcher,
 * StopWaiter and ProbeHold. Those three register their handlers while they live or between Begin
 * and End.
 */
#include "host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "file_names.h"

namespace xqraid::host {

namespace {

std::wstring Wide(const std::string &text) { return xqsim::WideFromUtf8(text); }

// Converts in two passes, the first only to learn the size. The length is passed explicitly, so no
// terminating null is counted, and empty text returns early because the call refuses a length of
// 0. A failed conversion gives an empty string.
std::string Utf8(const std::wstring &text) {
    if (text.empty()) return std::string();
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// A system error in the words the tool uses on Linux where there are such words (so that a missing
// file reads the same on both), else in the system's own.
std::string SystemErrorText(DWORD error) {
    switch (error) {
    // FindProgram compares a reason with strerror(ENOENT) to tell a missing file from other
    // trouble, so these cases must keep giving exactly that text.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED: return "access denied (run as Administrator)";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "in use by another program";
    default: break;
    }
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, hence the cast below and the LocalFree.
    wchar_t *text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string words = length > 0 ? Utf8(std::wstring(text, length)) : std::string();
    if (text != nullptr) LocalFree(text);
    // System messages end in a full stop and a line break, which would break up the tool's own
    // one-line messages.
    while (!words.empty() &&
           (words.back() == '\n' || words.back() == '\r' || words.back() == '.' || words.back() == ' '))
        words.pop_back();
    return words.empty() ? "system error " + std::to_string(error) : words;
}

// Opens an existing file of this name for reading (shared with other readers), or INVALID_HANDLE_VALUE
// with the reason.
HANDLE OpenForReading(const std::string &name, DWORD access, DWORD flags, std::string *reason) {
    // Sharing only reading makes the open fail while another program has the file open for
    // writing, and keeps writers out as long as this handle is open.
    const HANDLE file =
        CreateFileW(Wide(name).c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) *reason = SystemErrorText(GetLastError());
    return file;
}

// Takes over a handle already checked against INVALID_HANDLE_VALUE and closes it when the scope
// ends, also on an exception.
struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() { CloseHandle(handle); }
};

// GetConsoleMode succeeds only on a console. That sorts out other character devices such as NUL,
// which _isatty also takes for a terminal. The mode is handed back for OutputIsTerminal.
bool IsConsole(DWORD which, DWORD *mode) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, mode) != FALSE;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char **argv) {
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // If the wide command line cannot be split, the arguments from main serve instead, in the ANSI
    // code page.
    if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

void StartOutput() { SetConsoleOutputCP(CP_UTF8); }

std::filesystem::path PathOf(const std::string &name) { return xqsim::PathFromUtf8(name); }

bool InputIsTerminal() {
    DWORD mode = 0;
    // Both the C runtime's descriptor and the system's handle must lead to a console.
    return _isatty(0) != 0 && IsConsole(STD_INPUT_HANDLE, &mode);
}

bool OutputIsTerminal() {
    DWORD mode = 0;
    if (_isatty(1) == 0 || !IsConsole(STD_OUTPUT_HANDLE, &mode)) return false;
    // With the escape sequences already on, the console's mode is left alone.
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    return SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

bool InputReady(int milliseconds) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Everything but a timeout counts as ready, a failed wait included, so that the caller's read
    // finds the error. A time of -1 becomes INFINITE and waits without end, as poll does.
    return WaitForSingleObject(input, static_cast<DWORD>(milliseconds)) != WAIT_TIMEOUT;
}

FileFacts Look(const std::string &name) {
    FileFacts facts;
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Reads the attributes by name without opening the file for its data. The kinds that come from
    // here are Missing, Folder and Regular; a name that cannot be looked at for lack of rights is
    // Missing too, with the reason in error.
    if (GetFileAttributesExW(Wide(name).c_str(), GetFileExInfoStandard, &data) == FALSE) {
        facts.error = SystemErrorText(GetLastError());
        return facts;
    }
    facts.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Folder : Kind::Regular;
    // The size comes in two halves of 32 bits: a high part of 1 and a low part of 0 make
    // 4294967296 bytes.
    facts.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return facts;
}

std::string DriveProblem(const std::string &name) {
    const std::wstring wide = Wide(name);
    // Folders are sorted out first, because opening one below would fail with "access denied" and
    // wrongly advise running as Administrator.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::strerror(EISDIR);
    // A drive (\\.\PhysicalDriveN) has no attributes to read; opening it as the library does tells.
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    // OPEN_EXISTING means that the trial never creates a file, and the handle is closed again at
    // once.
    if (handle == INVALID_HANDLE_VALUE) return SystemErrorText(GetLastError());
    CloseHandle(handle);
    return std::string();
}

namespace {

bool IdentityOf(const std::string &name, BY_HANDLE_FILE_INFORMATION *info) {
    // Asks for no access rights, which is enough to read a file's identity, and shares everything,
    // so that a file in use elsewhere can still be compared. FILE_FLAG_BACKUP_SEMANTICS is what
    // lets a folder be opened.
    const HANDLE handle = CreateFileW(Wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool got = GetFileInformationByHandle(handle, info) != FALSE;
    CloseHandle(handle);
    return got;
}

}  // namespace

bool SameDrive(const std::string &a, const std::string &b) {
    if (a == b) return true;
    BY_HANDLE_FILE_INFORMATION first, second;
    if (!IdentityOf(a, &first) || !IdentityOf(b, &second)) return false;
    // A file index is unique only within its volume, so the volume's serial number must agree as
    // well. Two hard links to one file match here. If either name cannot be opened, only equal
    // spelling counts as the same.
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

bool ReadRegularFile(const std::string &name, const std::function<void(uint64_t)> &checkSize,
                     std::vector<uint8_t> *content, std::string *reason) {
    // With backup semantics a folder opens too and is refused below as "a folder", rather than
    // here as "access denied".
    const HANDLE file = OpenForReading(name, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS, reason);
    if (file == INVALID_HANDLE_VALUE) return false;
    const HandleCloser closer{file};
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD type = GetFileType(file);
    // Starts from the handle's type alone. A disk handle stays Other until its attributes have
    // been read, so a failure there is refused as "not a file".
    Kind kind = type == FILE_TYPE_CHAR ? Kind::CharacterDevice : type == FILE_TYPE_PIPE ? Kind::Pipe : Kind::Other;
    if (type == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != FALSE)
        kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Folder : Kind::Regular;
    if (kind != Kind::Regular) {
        *reason = std::string("not a regular file (") + KindInWords(kind) + ")";
        return false;
    }
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) == FALSE) {
        *reason = SystemErrorText(GetLastError());
        return false;
    }
    // Runs before any memory is taken. If it throws, closer still closes the handle.
    checkSize(static_cast<uint64_t>(size.QuadPart));
    content->assign(static_cast<size_t>(size.QuadPart), 0);
    size_t got = 0;
    while (got < content->size()) {
        DWORD n = 0;
        // ReadFile counts in 32 bits, so a large file is read in steps of at most 1 GiB: 2.5 GiB
        // take at least three calls.
        const DWORD step = static_cast<DWORD>(std::min<size_t>(content->size() - got, 1u << 30));
        if (ReadFile(file, content->data() + got, step, &n, nullptr) == FALSE) {
            *reason = SystemErrorText(GetLastError());
            return false;
        }
        if (n == 0) break;
        got += n;
    }
    uint8_t more = 0;
    DWORD extra = 0;
    // A short count means that the file shrank, and a byte beyond the expected size that it grew;
    // the content would be part old and part new.
    if (got != content->size() || (ReadFile(file, &more, 1, &extra, nullptr) != FALSE && extra != 0)) {
        *reason = "changed while it was read";
        return false;
    }
    return true;
}

bool WriteFileReplacing(const std::string &name, const std::string &content, std::string *reason) {
    const std::string temporary = name + ".tmp-" + std::to_string(GetCurrentProcessId());
    // A share mode of 0 keeps other programs from opening the half-written file, and CREATE_ALWAYS
    // empties a leftover of the same name.
    const HANDLE file =
        CreateFileW(Wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *reason = temporary + ": " + SystemErrorText(GetLastError());
        return false;
    }
    DWORD failure = 0;
    for (size_t at = 0; at < content.size() && failure == 0;) {
        DWORD wrote = 0;
        // Content goes out in steps of at most 1 MiB; empty content skips the loop and still gives
        // an empty file.
        const DWORD step = static_cast<DWORD>(std::min<size_t>(content.size() - at, 1u << 20));
        if (WriteFile(file, content.data() + at, step, &wrote, nullptr) == FALSE) failure = GetLastError();
        at += wrote;
    }
    // The handle must be closed before the move, since its share mode of 0 would block the rename.
    if (CloseHandle(file) == FALSE && failure == 0) failure = GetLastError();
    // Runs only when everything before succeeded, so a failed write never touches the file under
    // its real name. MOVEFILE_WRITE_THROUGH holds the return until the move has reached the disk.
    if (failure == 0 && MoveFileExW(Wide(temporary).c_str(), Wide(name).c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == FALSE)
        failure = GetLastError();
    if (failure != 0) {
        // The error was saved in failure beforehand, because this call may replace the last error.
        DeleteFileW(Wide(temporary).c_str());
        *reason = name + ": " + SystemErrorText(failure);
        return false;
    }
    return true;
}

// For errno values; the codes of GetLastError are numbered differently and go through
// SystemErrorText.
std::string ErrorText(int error) { return std::strerror(error); }

namespace {

// Only the text is lowered, so the ending must be given in lower case: ".exe" matches "TOOL.EXE",
// while ".EXE" would match nothing.
bool EndsWithNoCase(const std::string &text, const char *end) {
    const size_t n = std::strlen(end);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != end[i]) return false;
    return true;
}

bool IsScript(const std::string &path) { return EndsWithNoCase(path, ".bat") || EndsWithNoCase(path, ".cmd"); }

// Where the program is found, as the shell finds it: the path itself when it names a folder (with
// .exe when it has no extension of a program), else the first match in the current folder and along PATH; empty with the reason
// in *problem when it is not to be run.
std::string FindProgram(const std::string &program, std::string *problem) {
    // Gives the reason a path is not to be run, or an empty string. Windows has no execute
    // permission bit that stat-like calls show, so the extension decides.
    auto judge = [](const std::string &path) -> std::string {
        const FileFacts facts = Look(path);
        if (facts.kind == Kind::Missing) return facts.error;
        if (facts.kind == Kind::Folder) return "a folder, not a program";
        if (!EndsWithNoCase(path, ".exe") && !EndsWithNoCase(path, ".com") && !IsScript(path)) return "not executable";
        return std::string();
    };
    auto candidates = [](const std::string &base) {
        std::vector<std::string> names{base};
        // The search for a dot starts at the last separator, so a dot in a folder's name does not
        // count. "C:\my.dir\tool" is tried as it is and then with the four extensions in this
        // order, while "tool.v2" is tried only as it is.
        if (base.find('.', base.find_last_of("\\/:") == std::string::npos ? 0 : base.find_last_of("\\/:")) ==
            std::string::npos)
            for (const char *extension : {".exe", ".com", ".bat", ".cmd"}) names.push_back(base + extension);
        return names;
    };
    if (program.empty()) {
        *problem = "no program named";
        return std::string();
    }
    std::string first;
    // Returns the first candidate that can be run. A reason other than a missing file is kept in
    // first, which outlives the call, so the earliest one across all folders is reported.
    auto tryIn = [&](const std::string &base) -> std::string {
        for (const std::string &name : candidates(base)) {
            const std::string why = judge(name);
            if (why.empty()) return name;
            if (first.empty() && why != std::strerror(ENOENT)) first = why;
        }
        return std::string();
    };
    // A colon counts as a separator too, so "C:tool" is taken as a path and not looked for along
    // PATH.
    if (program.find_first_of("\\/:") != std::string::npos) {
        const std::string found = tryIn(program);
        if (found.empty()) *problem = first.empty() ? std::string(std::strerror(ENOENT)) : first;
        return found;
    }
    // As Windows' shell looks: the current folder first, then PATH.
    const char *path = std::getenv("PATH");
    const std::string folders = "." + std::string(path != nullptr ? ";" + std::string(path) : "");
    // The search runs up to and including the text's length, so the last entry is handled like the
    // others: find gives npos there and min turns it into the length.
    for (size_t at = 0; at <= folders.size();) {
        const size_t end = std::min(folders.find(';', at), folders.size());
        const std::string folder = folders.substr(at, end - at);
        // An empty entry is skipped; the current folder has already been tried as the first one.
        if (!folder.empty()) {
            const std::string found = tryIn(folder + "\\" + program);
            if (!found.empty()) return found;
        }
        at = end + 1;
    }
    *problem = first.empty() ? "not found on PATH" : first;
    return std::string();
}

// One argument quoted as the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring &argument) {
    // An empty argument needs quotes, or it would vanish from the command line. Text without
    // blanks or quotes can go as it is, backslashes included.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        // Backslashes are special only in a run that ends at a quote, so each run is counted
        // before it is written.
        size_t slashes = 0;
        while (i < argument.size() && argument[i] == L'\\') {
            ++i;
            ++slashes;
        }
        if (i == argument.size()) {
            out.append(slashes * 2, L'\\');
            break;
        }
        // Before a quote inside the argument the run is doubled and one more backslash escapes the
        // quote: a"b becomes "a\"b". Before another character the run stays as it is.
        if (argument[i] == L'"')
            out.append(slashes * 2 + 1, L'\\');
        else
            out.append(slashes, L'\\');
        out.push_back(argument[i]);
    }
    out.push_back(L'"');
    return out;
}

}  // namespace

std::string ProgramProblem(const std::string &program) {
    std::string problem;
    // Only the reason matters here; it stays empty when a program was found. RunProgram asks the
    // same function, so both judge a name alike.
    FindProgram(program, &problem);
    return problem;
}

bool RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                const std::vector<std::string> &environment, const std::string &who, std::string *reason) {
    std::string problem;
    const std::string found = FindProgram(program, &problem);
    if (found.empty()) {
        // Says the line itself and leaves the reason empty, which matches the POSIX form, where
        // the child says it after a failed exec.
        std::fprintf(stderr, "xqraid: %s: cannot run %s: %s\n", who.c_str(), program.c_str(), problem.c_str());
        reason->clear();
        return false;
    }
    std::wstring line;
    // A batch file is handed to the command interpreter; /d keeps it from running the AutoRun
    // commands of the registry first.
    if (IsScript(found)) line = L"cmd.exe /d /c ";
    line += Quoted(Wide(found));
    for (const std::string &argument : arguments) line += L" " + Quoted(Wide(argument));
    // The child inherits this process's environment, the variables of the event set in it first.
    for (const std::string &variable : environment) {
        // Cut at the first "=", so the value may hold further ones: A=b=c sets A to b=c.
        const size_t equals = variable.find('=');
        SetEnvironmentVariableW(Wide(variable.substr(0, equals)).c_str(), Wide(variable.substr(equals + 1)).c_str());
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // No program name is passed apart, so the system takes it from the first part of the line,
    // which is why that part is quoted. CreateProcessW may write into the line, hence data() of a
    // string of our own.
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) ==
        FALSE) {
        *reason = SystemErrorText(GetLastError());
        return false;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as a failure, so an exit code that cannot be read is not taken for success.
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    reason->clear();
    return status == 0;
}

bool RunSelfLimited(const std::vector<std::string> &arguments, const std::string &input, unsigned seconds,
                    uint64_t bytes, std::string *output) {
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    // A length equal to the buffer's size means that the path was cut off, and a cut path must not
    // be started.
    if (length == 0 || length >= std::size(self)) return false;
    std::wstring line = Quoted(std::wstring(self, length));
    for (const std::string &argument : arguments) line += L" " + Quoted(Wide(argument));
    // Makes both pipes inheritable, which the child needs for its two ends. The parent's ends are
    // taken out again below: a child holding inWrite itself would never see the end of its input.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (CreatePipe(&inRead, &inWrite, &inherit, 0) == FALSE) return false;
    if (CreatePipe(&outRead, &outWrite, &inherit, 0) == FALSE) {
        CloseHandle(inRead);
        CloseHandle(inWrite);
        return false;
    }
    // The parent's ends stay with the parent.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    // Created suspended, so that the job's limits hold before its first instruction runs. Handles
    // are inherited here, unlike in RunProgram, to pass on the pipes.
    const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                        nullptr, &startup, &process) != FALSE;
    // The parent gives up its copies of the child's ends. With outWrite still open here, the
    // reader would wait for ever after the child has ended.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (!started) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        if (job != nullptr) CloseHandle(job);
        return false;
    }
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_PROCESS_TIME | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        // Counted in units of 100 nanoseconds: 5 seconds become 50000000.
        limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart = static_cast<LONGLONG>(seconds) * 10000000;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(bytes);
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        AssignProcessToJobObject(job, process.hProcess);
    }
    ResumeThread(process.hThread);
    // The input is written and the output read on threads of their own, so that a child that never
    // ends is ended by the wait below, whatever it does with its pipes.
    std::thread writer([&] {
        for (size_t at = 0; at < input.size();) {
            DWORD wrote = 0;
            const DWORD step = static_cast<DWORD>(std::min<size_t>(input.size() - at, 1u << 20));
            // Fails when the child has closed its input or ended, and the rest is then dropped.
            if (WriteFile(inWrite, input.data() + at, step, &wrote, nullptr) == FALSE || wrote == 0) break;
            at += wrote;
        }
        // Closing the pipe is what tells the child that its input is complete.
        CloseHandle(inWrite);
    });
    std::string out;
    std::thread reader([&] {
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(outRead, buffer, sizeof(buffer), &got, nullptr) != FALSE && got > 0) out.append(buffer, got);
    });
    // Twice the seconds, in milliseconds: 5 seconds of processor time allow 10000 ms of waiting.
    // This catches a child that sleeps or blocks and so never uses up its processor time.
    const bool ended = WaitForSingleObject(process.hProcess, seconds * 2000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 1);
    // TerminateProcess only asks for the end, so this waits until it has come. After that the
    // child's pipe ends are closed and both threads can finish, which is why they are joined only
    // afterwards.
    WaitForSingleObject(process.hProcess, INFINITE);
    writer.join();
    reader.join();
    CloseHandle(outRead);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (job != nullptr) CloseHandle(job);
    *output = std::move(out);
    // Output has been handed over even when this is false, and may then be cut short; the early
    // returns above leave it untouched.
    return ended && status == 0;
}

void BinaryStandardStreams() {
    // In text mode the runtime would drop carriage returns on input, take Ctrl-Z for its end and
    // add carriage returns on output. Standard error stays in text mode.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
}

namespace {

// A security identifier kept in its own memory (one the system made, or a copy of one).
using SidBytes = std::vector<uint8_t>;

// Needs a valid identifier, since its length is read from the identifier itself.
SidBytes CopyOfSid(PSID sid) {
    SidBytes bytes(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(bytes.size()), bytes.data(), sid);
    return bytes;
}

SidBytes WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    SidBytes bytes(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(bytes.size());
    // An empty result matches no account in SameSid, so a failed lookup can only make the check
    // stricter.
    if (CreateWellKnownSid(type, nullptr, bytes.data(), &size) == FALSE) return SidBytes();
    bytes.resize(size);
    return bytes;
}

bool SameSid(const SidBytes &a, PSID b) { return !a.empty() && EqualSid(const_cast<uint8_t *>(a.data()), b) != FALSE; }

// The account this process runs as and whether it runs elevated; false when the token cannot be read.
bool ProcessAccount(SidBytes *user, bool *elevated) {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) return false;
    DWORD size = 0;
    // Called without a buffer just to learn the size; it fails by design. The answer ends in an
    // identifier of varying length.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> buffer(size);
    TOKEN_ELEVATION elevation{};
    DWORD elevationSize = 0;
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != FALSE;
    // The identifier lies inside buffer, which ends with this function, so it is copied out.
    if (ok) *user = CopyOfSid(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid);
    *elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &elevationSize) != FALSE &&
                elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return ok;
}

// An account's name as icacls shows it (DOMAIN\NAME, or NAME alone), else its S-1-... form.
std::string AccountName(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    // Names too long for the buffers, or accounts that no longer exist, fall through to the
    // S-1-... form. An account without a domain, such as Everyone, is shown by its name alone.
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) != FALSE)
        return domainSize > 0 ? Utf8(domain) + "\\" + Utf8(name) : Utf8(name);
    wchar_t *text = nullptr;
    if (ConvertSidToStringSidW(sid, &text) == FALSE) return "an unknown account";
    std::string words = Utf8(text);
    LocalFree(text);
    return words;
}

// Why the descriptor's owner and access list do not keep the file to its owner, or nothing.
std::string SecretFileRightsProblem(PSID owner, PACL dacl, const std::string &mend) {
    // Checks the owner first, then that there is a list at all, then its entries one by one. mend
    // is the advice added to those messages that a change of rights can answer.
    SidBytes user;
    bool elevated = false;
    if (!ProcessAccount(&user, &elevated))
        return "cannot read this process's account: " + SystemErrorText(GetLastError());
    const SidBytes system = WellKnownSid(WinLocalSystemSid);
    const SidBytes administrators = WellKnownSid(WinBuiltinAdministratorsSid);
    // The owner's own rights as such (the "OWNER RIGHTS" entry) stand for the owner.
    const SidBytes ownerRights = WellKnownSid(WinCreatorOwnerRightsSid);
    if (owner == nullptr) return "it has no owner; " + mend;
    // The Administrators group is accepted as owner only for an elevated process.
    if (!SameSid(user, owner) && !(elevated && SameSid(administrators, owner)))
        return "owned by " + AccountName(owner) + ", not by this user (" + AccountName(user.data()) + ")";
    // A missing list grants everything to everyone, whereas a list without entries grants nothing
    // and passes the loop below.
    if (dacl == nullptr) return "it has no access list, so everyone may read it; " + mend;
    // Names are collected rather than reported at the first hit, so that one message lists all
    // accounts to remove.
    std::vector<std::string> readers, writers;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (GetAce(dacl, i, &entry) == FALSE) return "its access list cannot be read; " + mend;
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        // Denials take rights away, and an entry only for what is made inside a folder is not this file's.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            // Skipping denials can only make the verdict stricter: an account that is both denied
            // and allowed is still reported.
            if (header->AceType == ACCESS_DENIED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
            // An allowing entry of another form (with conditions or for objects) is not looked into.
            return "its access list has an entry of a kind not taken here; " + mend;
        }
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        // SidStart is the first word of an identifier that lies in the entry itself, so its
        // address serves as the identifier.
        PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        // This user beside an owning Administrators group (an elevated process's file) is one of them.
        if (allowed->Mask == 0 || EqualSid(owner, sid) != FALSE || SameSid(user, sid) || SameSid(system, sid) ||
            SameSid(administrators, sid) || SameSid(ownerRights, sid))
            continue;
        const ACCESS_MASK reading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;
        std::string name = AccountName(sid);
        // Every right that does not include reading goes to the writers, so an entry for another
        // account with any right at all is refused one way or the other.
        auto &list = (allowed->Mask & reading) != 0 ? readers : writers;
        // An account can have several entries, but is named once in each list.
        if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(std::move(name));
    }
    auto joined = [](const std::vector<std::string> &names) {
        std::string text;
        for (const auto &name : names) text += (text.empty() ? "" : ", ") + name;
        return text;
    };
    // Reading is reported first; accounts that may only change the file are named once no reader
    // is left.
    if (!readers.empty()) return joined(readers) + " may read it; " + mend;
    if (!writers.empty()) return joined(writers) + " may change it; " + mend;
    return std::string();
}

}  // namespace

bool ReadOwnersFile(const std::string &name, size_t most, std::string *content, std::string *reason) {
    // A link is not followed, as on POSIX systems: the file named is the one checked.
    const HANDLE file = OpenForReading(name, GENERIC_READ | READ_CONTROL,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, reason);
    if (file == INVALID_HANDLE_VALUE) return false;
    const HandleCloser closer{file};
    BY_HANDLE_FILE_INFORMATION info;
    // The link itself was opened, so its reparse attribute shows here and it is refused, like a
    // folder.
    if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &info) == FALSE ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        *reason = "not a regular file";
        return false;
    }
    // owner and dacl will point into descriptor, so it is freed only after the check has used
    // them.
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &dacl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        *reason = "its security descriptor cannot be read: " + SystemErrorText(status);
        return false;
    }
    // The name goes into a command meant to be copied, so one with a space gets quotes.
    const std::string quoted = name.find(' ') == std::string::npos ? name : "\"" + name + "\"";
    *reason = SecretFileRightsProblem(
        owner, dacl, "allow only your account (icacls " + quoted + " /inheritance:r /grant:r %USERNAME%:R)");
    LocalFree(descriptor);
    // The content is read only after the rights have passed, and reason is left empty on success.
    if (!reason->empty()) return false;
    // Room for one byte more than allowed: with a limit of 64, a result of 65 bytes tells the
    // caller that the file is too long.
    content->assign(most + 1, '\0');
    size_t got = 0;
    while (got < content->size()) {
        DWORD n = 0;
        if (ReadFile(file, content->data() + got, static_cast<DWORD>(content->size() - got), &n, nullptr) == FALSE) {
            *reason = SystemErrorText(GetLastError());
            return false;
        }
        // The end of the file; the buffer is then cut to what was read.
        if (n == 0) break;
        got += n;
    }
    content->resize(got);
    return true;
}

std::string SignalName(int signal) {
    switch (signal) {
    case SIGINT: return "INT";
    case SIGBREAK: return "BREAK";
    case SIGTERM: return "TERM";
    // Other numbers are shown as digits.
    default: return std::to_string(signal);
    }
}

std::thread QuietThread(std::function<void()> run) { return std::thread(std::move(run)); }

namespace {

// The console control events go to handlers on a thread the system starts for each; a handler that
// returns FALSE passes the event on to the one registered before it, and the last one, the system's,
// ends the process.
std::atomic<bool> g_Catching{false};
// Atomic, because the handler sets it on another thread than the one that asks.
std::atomic<bool> g_Interrupted{false};

BOOL WINAPI CatchInterrupt(DWORD) {
    // Passes the event on when no catcher lives, which covers the moment between the destructor's
    // first line and the handler's removal.
    if (!g_Catching.load()) return FALSE;
    g_Interrupted = true;
    return TRUE;
}

// The number of living ProbeHolds; zero means that no probe is running.
std::atomic<int> g_Probing{0};
// -1 stands for no event, because 0 is a real one, CTRL_C_EVENT.
std::atomic<int> g_ProbeEvent{-1};

BOOL WINAPI HoldDuringProbe(DWORD event) {
    if (g_Probing.load() == 0) return FALSE;
    int none = -1;
    // Stores the event only while none is noted, so the first one stays.
    g_ProbeEvent.compare_exchange_strong(none, static_cast<int>(event));
    // The close of the console ends the process when the handler returns: it waits for the probe.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        while (g_Probing.load() != 0) Sleep(10);
    return TRUE;
}

// The stop of the command that waits (StopWaiter::Begin), called once.
std::mutex g_StopMutex;
// Guarded by g_StopMutex; empty before Begin, after the first request and after End.
std::function<void()> g_Stop;
std::atomic<bool> g_StopEnded{false};

BOOL WINAPI StopOnRequest(DWORD event) {
    std::function<void()> stop;
    {
        // The function is moved out under the lock and called after it is released. A second event
        // then finds nothing to call, and End can take the lock while stop still runs.
        std::lock_guard<std::mutex> lock(g_StopMutex);
        stop = std::move(g_Stop);
        g_Stop = nullptr;
    }
    if (stop) stop();
    // The console's close ends the process as soon as the handler returns: it waits for the command.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        while (!g_StopEnded.load()) Sleep(10);
    return TRUE;
}

}  // namespace

struct StopWaiter::State {
    // Whether the handler was registered, so that End removes it only then.
    bool begun = false;
    bool ended = false;
};

StopWaiter::StopWaiter() : m_State(std::make_unique<State>()) {}

StopWaiter::~StopWaiter() { End(); }

void StopWaiter::Begin(std::function<void()> stop) {
    {
        // The function and the flag are set before the handler is registered, so an event that
        // comes at once finds both ready.
        std::lock_guard<std::mutex> lock(g_StopMutex);
        g_Stop = std::move(stop);
    }
    g_StopEnded = false;
    m_State->begun = SetConsoleCtrlHandler(StopOnRequest, TRUE) != FALSE;
}

void StopWaiter::End() {
    if (m_State->ended) return;
    // A later call, such as the destructor's after an explicit End, returns above and does
    // nothing.
    m_State->ended = true;
    if (m_State->begun) SetConsoleCtrlHandler(StopOnRequest, FALSE);
    std::lock_guard<std::mutex> lock(g_StopMutex);
    g_Stop = nullptr;
    // Lets a handler go that is waiting on a console close, after which the system ends the
    // process. End therefore belongs after the command's last work.
    g_StopEnded = true;
}

InterruptCatcher::InterruptCatcher() {
    // The flags are set before the handler is added, so an event right after that is noted and not
    // passed on.
    g_Interrupted = false;
    g_Catching = true;
    SetConsoleCtrlHandler(CatchInterrupt, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
    // Cleared first, so that an event arriving before the removal takes its usual course instead
    // of being swallowed.
    g_Catching = false;
    SetConsoleCtrlHandler(CatchInterrupt, FALSE);
}

bool InterruptCatcher::Interrupted() const { return g_Interrupted.load(); }

ProbeHold::ProbeHold() {
    // Holds may overlap: fetch_add gives the count before, so only the first one registers the
    // handler.
    if (g_Probing.fetch_add(1) == 0) SetConsoleCtrlHandler(HoldDuringProbe, TRUE);
}

ProbeHold::~ProbeHold() {
    // fetch_sub also gives the count before: of two holds, the first to go sees 2 and returns, the
    // last sees 1 and goes on.
    if (g_Probing.fetch_sub(1) != 1) return;
    SetConsoleCtrlHandler(HoldDuringProbe, FALSE);
    // An event noted at any time during the holds ends the process here, so code after the last
    // hold does not run.
    if (g_ProbeEvent.load() >= 0) {
        // What the system's handler would have done at once: the process ends as stopped.
        std::fflush(nullptr);
        // ExitProcess does not write out the C runtime's buffers, hence the flush before it.
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
}

}  // namespace xqraid::host
