// Who may use the Redfish tree: the accounts of the accounts file (a name, a crypt(3) hash and a role
// each), the failed logins counted against each with a lockout after a few, and the sessions that a
// login opens, each with its own secret token and a timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace xqraid::redfish {

enum class Role { Administrator, ReadOnly };
const char *RoleName(Role role);

struct Account {
    std::string name;
    std::string hash;  // crypt(3): "$6$salt$...", "$y$...", never a clear password
    Role role = Role::ReadOnly;
};

// One line per account, "NAME:HASH:ROLE"; blank lines and lines starting with '#' are skipped. The file
// must be a regular file of this user with mode 0600, as the token file is. Fail with a usage error
// naming the line otherwise.
std::vector<Account> ReadAccounts(const std::string &path);

struct Session {
    std::string id, token, user;
    Role role = Role::ReadOnly;
    std::chrono::system_clock::time_point created;
    std::chrono::steady_clock::time_point lastUsed;
};

// What a login or a request's credentials come to.
struct Login {
    enum class Result { Ok, Wrong, Locked } result = Result::Wrong;
    std::string user;
    Role role = Role::ReadOnly;
    std::string sessionId;  // when the credentials were a session's token
};

class Accounts {
public:
    // How many failed logins in a row lock an account, for how long, and after how long without a
    // failure the count starts again.
    static constexpr unsigned kLockoutThreshold = 5;
    static constexpr std::chrono::seconds kLockoutDuration{300};
    static constexpr std::chrono::seconds kLockoutCounterReset{300};
    static constexpr std::chrono::seconds kSessionTimeout{1800};
    static constexpr size_t kMostSessions = 64;

    explicit Accounts(std::vector<Account> accounts);

    // Checks a name and password against the account's hash with crypt_r. A name without an account
    // takes as long as one with, so that the time does not tell which names exist.
    Login Check(const std::string &user, const std::string &password);
    // The session whose token this is, not timed out; its use keeps it alive.
    Login CheckToken(const std::string &token);

    // Opens a session for a checked login; nullopt when too many are open.
    std::optional<Session> Open(const Login &login);
    bool Close(const std::string &id);
    std::vector<Session> Sessions();
    std::optional<Session> SessionById(const std::string &id);

    const std::vector<Account> &List() const { return m_Accounts; }
    bool Locked(const std::string &user);

private:
    struct Failures {
        unsigned count = 0;
        std::chrono::steady_clock::time_point last, lockedUntil;
    };
    void Expire();
    bool LockedNow(const std::string &user, std::chrono::steady_clock::time_point now);

    std::vector<Account> m_Accounts;
    std::mutex m_Mutex;
    std::map<std::string, Failures> m_Failures;
    std::map<std::string, Session> m_Sessions;  // by id
};

// Random bytes of the system's generator as lowercase hex.
std::string RandomHex(size_t bytes);

}  // namespace xqraid::redfish
