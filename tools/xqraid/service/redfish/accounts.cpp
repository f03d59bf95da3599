/*
 * Reads the accounts file into a checked list, then answers who a caller is, by password or by
 * session token. A login goes through Check, whose result the caller hands to Open to get a
 * session; later requests bring that session's token to CheckToken. Failed passwords are counted
 * per account, and a lockout they cause blocks passwords and tokens alike. One mutex guards the
 * failure counts and the sessions, while the account list stays as constructed and is read without
 * it.
 */
#include "accounts.h"

#include <crypt.h>
#include <sys/random.h>

#include <cstring>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "service.h"
#include "tool.h"

namespace xqraid::redfish {

namespace {

constexpr size_t kMostAccountsBytes = 64 * 1024;
// The hash methods of crypt(3) taken: the strong ones (yescrypt, SHA-512, SHA-256, bcrypt).
bool StrongHash(const std::string &hash) {
    for (const char *prefix : {"$y$", "$gy$", "$7$", "$6$", "$5$", "$2b$", "$2y$"})
        if (hash.rfind(prefix, 0) == 0) return true;
    return false;
}

bool ValidName(const std::string &name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

// crypt_r takes the method and salt from the stored hash itself, so the right password gives back
// exactly the stored string.
bool Matches(const std::string &password, const std::string &hash) {
    auto data = std::make_unique<crypt_data>();
    // crypt_r needs its work area zeroed before the first call.
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char *made = crypt_r(password.c_str(), hash.c_str(), data.get());
    // A failed crypt_r gives NULL or a string starting with '*', never equal to a valid hash.
    const bool same = made && made[0] != '*' && SameSecret(made, hash);
    std::memset(data.get(), 0, sizeof(crypt_data));
    return same;
}

}  // namespace

const char *RoleName(Role role) { return role == Role::Administrator ? "Administrator" : "ReadOnly"; }

std::vector<Account> ReadAccounts(const std::string &path) {
    const std::string text = ReadPrivateFile("--redfish-accounts", path, kMostAccountsBytes);
    if (text.size() > kMostAccountsBytes)
        Fail(kExitUsage, fmt::format("--redfish-accounts {}: longer than {} bytes", path, kMostAccountsBytes));
    std::vector<Account> accounts;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // getline strips only the newline; with CRLF line ends the '\r' would stay on the role and
        // make it unknown.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // The name ends at the first colon and the role starts after the last: in
        // "ann:$5$ab$cd:ReadOnly" they are at 3 and 12, so the hash is the 8 characters from 4.
        // Spaces are not trimmed, so one after the role makes the line fail.
        const size_t first = line.find(':'), last = line.rfind(':');
        // Fail throws, so nothing after a call to bad runs for that line. The number counts
        // skipped lines too and matches what an editor shows.
        auto bad = [&](const std::string &why) {
            Fail(kExitUsage, fmt::format("--redfish-accounts {}: line {}: {}", path, number, why));
        };
        if (first == std::string::npos || first == last) bad("not NAME:HASH:ROLE");
        Account account;
        account.name = line.substr(0, first);
        account.hash = line.substr(first + 1, last - first - 1);
        const std::string role = line.substr(last + 1);
        if (!ValidName(account.name)) bad("the name is 1 to 64 letters, digits, '.', '_' or '-'");
        if (!StrongHash(account.hash))
            bad("the hash is not a crypt(3) hash of yescrypt, SHA-512, SHA-256 or bcrypt (make one with "
                "`openssl passwd -6` or `mkpasswd`)");
        if (role == "Administrator")
            account.role = Role::Administrator;
        else if (role == "ReadOnly")
            account.role = Role::ReadOnly;
        else
            bad("the role is Administrator or ReadOnly");
        for (const Account &other : accounts)
            if (other.name == account.name) bad(fmt::format("account {} given twice", account.name));
        accounts.push_back(std::move(account));
    }
    if (accounts.empty()) Fail(kExitUsage, fmt::format("--redfish-accounts {}: no account", path));
    return accounts;
}

std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    size_t got = 0;
    // getrandom may give fewer bytes than asked or be interrupted by a signal; the loop goes on
    // from what it has. The result has two digits per byte: 16 for RandomHex(8).
    while (got < bytes) {
        const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n <= 0) {
            if (errno == EINTR) continue;
            Fail(kExitFailed, "the system's random generator failed");
        }
        got += static_cast<size_t>(n);
    }
    std::string hex;
    for (unsigned char c : raw) hex += fmt::format("{:02x}", c);
    return hex;
}

// The list must not be empty, as Check takes its first entry for unknown names; ReadAccounts
// refuses a file without accounts.
Accounts::Accounts(std::vector<Account> accounts) : m_Accounts(std::move(accounts)) {}

// The caller holds m_Mutex. An entry that was never locked has lockedUntil at the clock's epoch,
// which is already past.
bool Accounts::LockedNow(const std::string &user, std::chrono::steady_clock::time_point now) {
    auto found = m_Failures.find(user);
    return found != m_Failures.end() && found->second.lockedUntil > now;
}

bool Accounts::Locked(const std::string &user) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return LockedNow(user, std::chrono::steady_clock::now());
}

Login Accounts::Check(const std::string &user, const std::string &password) {
    const Account *account = nullptr;
    for (const Account &each : m_Accounts)
        if (each.name == user) account = &each;
    // The hash is computed before the lockout is looked at, so that a locked account answers as slowly
    // as any other; a name without an account is checked against the first account's hash, so that
    // it costs what a real check costs.
    const bool right = Matches(password, account ? account->hash : m_Accounts.front().hash) && account;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_Mutex);
    Login login;
    // Unknown names leave before m_Failures is touched, so made-up names cannot make the map grow.
    if (!account) return login;
    // During a lockout even the right password is refused, and attempts are not counted, so they
    // do not prolong it.
    if (LockedNow(user, now)) {
        login.result = Login::Result::Locked;
        return login;
    }
    Failures &failures = m_Failures[user];
    if (!right) {
        // Failures at 0, 100, 200, 300 and 400 seconds lock the account until 700. Had the last
        // come at 601, more than 300 after the one before, it would count as the first.
        if (now - failures.last > kLockoutCounterReset) failures.count = 0;
        failures.last = now;
        if (++failures.count >= kLockoutThreshold) {
            failures.lockedUntil = now + kLockoutDuration;
            // Once the lockout ends, it again takes the full threshold of failures to lock, not
            // just one more.
            failures.count = 0;
        }
        return login;
    }
    failures.count = 0;
    login.result = Login::Result::Ok;
    login.user = account->name;
    login.role = account->role;
    return login;
}

// The caller holds m_Mutex. No timer removes idle sessions, so methods that look up, list or add
// sessions call this first.
void Accounts::Expire() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_Sessions.begin(); it != m_Sessions.end();)
        it = now - it->second.lastUsed > kSessionTimeout ? m_Sessions.erase(it) : std::next(it);
}

Login Accounts::CheckToken(const std::string &token) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Expire();
    Login login;
    // Every session's token is compared, so that the time says nothing about which one was near.
    Session *match = nullptr;
    for (auto &[id, session] : m_Sessions)
        if (SameSecret(token, session.token)) match = &session;
    // A lockout refuses the account's tokens but keeps its sessions. As lastUsed is not moved,
    // their idle time runs on meanwhile.
    if (!match || LockedNow(match->user, std::chrono::steady_clock::now())) return login;
    match->lastUsed = std::chrono::steady_clock::now();
    login.result = Login::Result::Ok;
    login.user = match->user;
    login.role = match->role;
    login.sessionId = match->id;
    return login;
}

// Pass only a login whose result is Ok: the user and role are copied without looking at it.
std::optional<Session> Accounts::Open(const Login &login) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Expire();
    if (m_Sessions.size() >= kMostSessions) return std::nullopt;
    Session session;
    // The map is keyed by id, so a repeated id would overwrite another user's session.
    do session.id = RandomHex(8);
    while (m_Sessions.count(session.id));
    session.token = RandomHex(32);
    session.user = login.user;
    session.role = login.role;
    session.created = std::chrono::system_clock::now();
    session.lastUsed = std::chrono::steady_clock::now();
    m_Sessions[session.id] = session;
    return session;
}

bool Accounts::Close(const std::string &id) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Sessions.erase(id) > 0;
}

std::vector<Session> Accounts::Sessions() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Expire();
    std::vector<Session> sessions;
    for (const auto &[id, session] : m_Sessions) sessions.push_back(session);
    return sessions;
}

// Gives a copy and leaves lastUsed alone, so looking at a session does not keep it alive.
std::optional<Session> Accounts::SessionById(const std::string &id) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Expire();
    auto found = m_Sessions.find(id);
    if (found == m_Sessions.end()) return std::nullopt;
    return found->second;
}

}  // namespace xqraid::redfish
