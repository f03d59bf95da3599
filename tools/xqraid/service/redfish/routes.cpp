// The Redfish service on the service's HTTP server: one route for every method under /redfish, which
// authenticates, finds the resource in the published state, and answers, refuses or hands a change to
// the service's worker through the same change procedures the JSON API uses.
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "accounts.h"
#include "changes.h"
#include "messages.h"
#include "redfish.h"
#include "service_http.h"
#include "tree.h"

namespace xqraid::redfish {

namespace {

// Open streams read from these kept events, so a stream that falls more than this many behind
// misses the oldest.
constexpr size_t kKeptEvents = 200;
constexpr size_t kMostSubscriptions = 16;
// Counted over the subscriptions together, not for each: one event for 16 subscriptions takes 16
// places.
constexpr size_t kMostDeliveries = 1000;
constexpr auto kStreamKeepAlive = std::chrono::seconds(15);

// The paths below are built from this one when the program starts. They rely on standing after it,
// since objects of one source file are initialised from top to bottom.
const std::string kRootPath = kRoot;
const std::string kSessionsPath = kRootPath + "/SessionService/Sessions";
const std::string kSubscriptionsPath = kRootPath + "/EventService/Subscriptions";
const std::string kStreamPath = kRootPath + "/EventService/SSE";
const std::string kUploadPath = kRootPath + "/UpdateService/upload";
const std::string kFirmwarePrefix = kRootPath + "/UpdateService/FirmwareInventory/";
// A firmware push's parts besides the image: its parameters, and the form's own lines.
constexpr size_t kMostPushOverhead = 64 * 1024;
constexpr size_t kKeptTasks = 16;

// The host's name as one path segment. Characters outside letters, digits, '-', '_' and '.' become
// '-', so "node 1" gives "node-1"; a name that is empty or cannot be read gives "host".
std::string HostId() {
    // The zeroed buffer and the size less one keep the name terminated even when gethostname cuts
    // it short.
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "host";
    std::string id = name;
    // isalnum is undefined for negative values, which a plain char above 127 can be, so the
    // character is made unsigned first.
    for (char &c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) c = '-';
    return id;
}

// Works on the text of the address. The "::ffff:127." form is how an IPv4 loopback client appears
// on an IPv6 socket that also takes IPv4.
bool LoopbackPeer(const std::string &address) {
    return address == "::1" || address.rfind("127.", 0) == 0 || address.rfind("::ffff:127.", 0) == 0;
}

// Strict decoding: the length must be a multiple of 4, and nothing but '=' may follow a '='. The
// caller must look at ok before it uses the result, since text can come back even when ok is
// false.
std::string Base64Decode(const std::string &text, bool *ok) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    size_t padding = 0;
    *ok = text.size() % 4 == 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        // A character outside the alphabet, a line break included, ends the decoding, and so does
        // data after padding such as "YQ==YQ==", whose length alone would pass.
        const size_t index = kAlphabet.find(c);
        if (index == std::string::npos || padding > 0) {
            *ok = false;
            return "";
        }
        // Each character adds 6 bits, and a byte is taken from the top as soon as 8 are there. For
        // "YTpi" the values 24 and 19 make 12 bits; the upper 8 are 97, 'a', and 4 stay for the
        // next round. The whole gives "a:b". Older bits that stay in value are masked off.
        value = (value << 6) | static_cast<unsigned>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    // Four characters carry at least one byte, which takes two of them, so three or four '='
    // cannot be right.
    if (padding > 2) *ok = false;
    return out;
}

// A tag made from the body's content: equal bodies give equal tags without a stored version
// number. Handle computes it again from the current resource to check If-Match, so both sides must
// hash the same form, the compact dump, and not the indented text that Send writes.
std::string ETagOf(const Json &body) {
    uint64_t hash = 14695981039346656037ull;
    // The replace handler puts a substitute for bytes that are not valid UTF-8, where the default
    // would throw.
    for (unsigned char c : body.dump(-1, ' ', false, Json::error_handler_t::replace)) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return fmt::format("\"{:016x}\"", hash);
}

// Strings in the body may hold bytes that are not UTF-8; they are replaced, so that such a string
// does not turn the answer into an exception.
void Send(httplib::Response &res, int status, const Json &body) {
    res.status = status;
    res.set_content(body.dump(2, ' ', false, Json::error_handler_t::replace) + "\n", "application/json");
}

void Refuse(httplib::Response &res, int status, const Message &message) { Send(res, status, ErrorBody(message)); }

// The methods a path takes; HEAD goes with GET.
std::vector<std::string> AllowedMethods(const std::string &path) {
    // True for a path exactly one segment below the collection: ".../Sessions/3" fits,
    // ".../Sessions/3/x" does not. An empty last segment does not come up, because Handle strips
    // trailing slashes first.
    auto under = [&path](const std::string &collection) {
        return path.rfind(collection + "/", 0) == 0 && path.find('/', collection.size() + 1) == std::string::npos;
    };
    auto endsIn = [&path](const std::string &collection, bool member) {
        const std::vector<std::string> parts = {"redfish", "v1", "Systems", "*", "Storage", "*", collection};
        // start is 1 to step over the leading slash.
        size_t start = 1, i = 0;
        for (; start <= path.size() && i < parts.size(); ++i) {
            const size_t slash = path.find('/', start);
            const std::string segment =
                path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (parts[i] != "*" && parts[i] != segment) return false;
            // The path ends at this segment. That fits the collection itself, when this was the
            // seventh part, and never a member, which needs one more.
            if (slash == std::string::npos) return !member && i + 1 == parts.size();
            start = slash + 1;
        }
        return member && i == parts.size() && start < path.size() && path.find('/', start) == std::string::npos;
    };
    // These lists say what a kind of path takes, not that the path exists. An unknown path gets
    // the last list, which does no harm because Handle answers 404 before it looks at the method.
    if (path == kSessionsPath || path == kSubscriptionsPath || endsIn("Volumes", false)) return {"GET", "HEAD", "POST"};
    if (under(kSessionsPath) || under(kSubscriptionsPath) || endsIn("Volumes", true)) return {"GET", "HEAD", "DELETE"};
    if (endsIn("Drives", true)) return {"GET", "HEAD", "PATCH"};
    return {"GET", "HEAD"};
}

// The Redfish tree of one service.
class Tree : public std::enable_shared_from_this<Tree> {
public:
    // Holds what the routes share: the accounts, the events and their subscriptions, the tasks and
    // the lights. HTTP threads enter through Handle and Push, new states arrive through Published,
    // and two threads of its own send events and run upgrades. The service is kept by reference
    // and must outlive the tree.
    Tree(Service &service, std::vector<Account> accounts)
        : m_Service(service),
          m_Accounts(std::move(accounts)),
          m_Host(HostId()),
          m_Tls(!service.Options().tlsCert.empty()) {}
    // Runs once the last handler holding the tree is gone. Deliveries and jobs still waiting are
    // dropped, but the join waits for the one under way to finish.
    ~Tree() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Set under the mutex, so that a thread between its test of m_Stop and its sleep
            // cannot miss the wake-up that follows.
            m_Stop = true;
        }
        m_Wake.notify_all();
        // The threads exist only after Register, and joining one that was never started would
        // throw.
        if (m_Sender.joinable()) m_Sender.join();
        if (m_Runner.joinable()) m_Runner.join();
    }

    // Needs a tree that a shared_ptr already owns, since shared_from_this throws otherwise; this
    // is why the work is not done in the constructor. The handlers keep copies of self, which hold
    // the tree alive for as long as the server can call them.
    void Register(httplib::Server &server) {
        auto self = shared_from_this();
        // The firmware push alone takes a body as large as an image, gathered only once its headers
        // show an Administrator's credentials on a service that allows changes.
        m_Service.AllowLargeBody("POST", kUploadPath, kMostImageBytes + kMostPushOverhead,
                                 [self](const httplib::Request &req) { return self->MayPushLarge(req); });
        // Registered before the general pattern, which matches this path too: the server takes the
        // first route that fits, so the order decides that a push reaches Push.
        server.Post(kUploadPath, [self](const httplib::Request &req, httplib::Response &res,
                                        const httplib::ContentReader &reader) { self->Push(req, res, reader); });
        // Every method under /redfish comes to Handle, which answers 405 with Allow where it does not fit.
        const std::string pattern = R"(/redfish(/.*)?)";
        // The server sends HEAD requests through the Get routes. Handle sees them as GET and so
        // knows no HEAD of its own.
        auto handler = [self](const httplib::Request &req, httplib::Response &res) {
            self->Handle(req.method == "HEAD" ? "GET" : req.method, req, res);
        };
        // POST and DELETE read their body here: the service takes those methods with a reader of the
        // body, which it reads only where a route wants it.
        auto reading = [self](const httplib::Request &req, httplib::Response &res,
                              const httplib::ContentReader &reader) {
            // The request is const and comes without its body, so a copy gathers it. From here on,
            // Handle finds the body in the same place as for PATCH.
            httplib::Request whole = req;
            reader([&whole](const char *data, size_t length) {
                whole.body.append(data, length);
                return true;
            });
            self->Handle(req.method, whole, res);
        };
        server.Get(pattern, handler);
        server.Post(pattern, reading);
        server.Patch(pattern, handler);
        server.Delete(pattern, reading);
        server.Put(pattern, handler);
        // Callbacks and threads come last, when the members they use are set up.
        m_Service.OnPublish([self](const std::shared_ptr<const ServedState> &state) { self->Published(state); });
        // The thread gets the bare pointer and not the shared one: a thread that owned the tree
        // would keep its destructor, which is what stops the thread, from ever running.
        m_Sender = std::thread([self = this] { self->SendLoop(); });
        m_Runner = std::thread([self = this] { self->RunLoop(); });
    }

private:
    // Holds its own copies, so a delivery already waiting does not depend on its subscription,
    // which may be deleted meanwhile.
    struct Delivery {
        std::string destination;
        Json payload;
    };

    // ---- The published state and its events -------------------------------------------------------
    void Published(const std::shared_ptr<const ServedState> &state) {
        // A state that is not ok is passed over and m_Last stays, so the next good state is
        // compared with the last good one and a failed refresh does not look like vanished
        // controllers.
        if (!state->ok) return;
        const std::vector<Message> events = StorageEvents(m_Last.get(), *state, m_Host, m_Gone);
        // Done before the early return, so that a state without events still becomes the base of
        // the next comparison.
        m_Last = state;
        if (events.empty()) return;
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const Message &event : events) {
            // Ids start at 1 and grow by one, and they are given out under the mutex. Streams rely
            // on this order to tell which events they have already sent.
            const uint64_t id = ++m_LastEvent;
            Json record = MessageJson(event, "StorageDevice");
            // MessageJson builds a message object; an event record has the same core without these
            // two members and with the ones added below.
            record.erase("@odata.type");
            record.erase("Resolution");
            record["EventType"] = "Alert";
            record["EventId"] = std::to_string(id);
            record["EventTimestamp"] = Rfc3339(std::chrono::system_clock::now());
            // Each payload carries a single record, so its place in the Events array is 0.
            record["MemberId"] = "0";
            record["OriginOfCondition"] = Json{{"@odata.id", event.origin}};
            m_Events.emplace_back(id, record);
            if (m_Events.size() > kKeptEvents) m_Events.pop_front();
            // The copies are made for the subscriptions of this moment; one added later gets only
            // later events.
            for (const Subscription &subscription : m_Subscriptions)
                m_Deliveries.push_back(
                    Delivery{subscription.destination, EventPayload(id, record, subscription.context)});
            // A destination that does not answer holds the others up: the oldest waiting go first.
            while (m_Deliveries.size() > kMostDeliveries) m_Deliveries.pop_front();
        }
        // Sender, runner and open streams wait on the same condition variable, so all are woken.
        // Waking one might pick a thread that has nothing to do and leave the right one asleep.
        m_Wake.notify_all();
    }

    // Shared by the pushed deliveries and the stream. A stream has no subscription and passes an
    // empty context, which leaves Context out.
    static Json EventPayload(uint64_t id, const Json &record, const std::string &context) {
        Json payload{{"@odata.type", Type("Event")},
                     {"Id", std::to_string(id)},
                     {"Name", "Storage event"},
                     {"Events", Json::array({record})},
                     {"Events@odata.count", 1}};
        if (!context.empty()) payload["Context"] = context;
        return payload;
    }

    // Events go to the subscriptions' destinations one at a time, off the worker and the HTTP threads.
    void SendLoop() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (!m_Stop) {
            m_Wake.wait(lock, [this] { return m_Stop || !m_Deliveries.empty(); });
            if (m_Stop) break;
            // Copied and taken off the queue before the mutex is released, because Published may
            // add to or trim the queue during the post. Deliver can take seconds, and holding the
            // mutex for that long would stall the requests.
            const Delivery delivery = m_Deliveries.front();
            m_Deliveries.pop_front();
            lock.unlock();
            Deliver(delivery);
            lock.lock();
        }
    }

    static void Deliver(const Delivery &delivery) {
        // "http://HOST[:PORT]/PATH" or https.
        const size_t scheme = delivery.destination.find("://");
        const size_t slash = delivery.destination.find('/', scheme + 3);
        const std::string origin = delivery.destination.substr(0, slash);
        const std::string target = slash == std::string::npos ? "/" : delivery.destination.substr(slash);
        httplib::Client client(origin);
        // The short limits matter because one thread serves the subscriptions in turn: a silent
        // destination delays those behind it.
        client.set_connection_timeout(2, 0);
        client.set_read_timeout(2, 0);
        client.set_write_timeout(2, 0);
        client.Post(target.c_str(), delivery.payload.dump(), "application/json");
    }

    // Gathers what Resource needs to build an answer. It takes m_Mutex itself, so a caller must
    // have let go of it first; a second lock by the same thread would hang.
    TreeInput Input(const std::shared_ptr<const ServedState> &state) {
        TreeInput input;
        // Only a bare pointer is stored, so the caller must keep the state's shared_ptr alive for
        // as long as the input is used.
        input.state = state.get();
        input.host = m_Host;
        input.changesAllowed = m_Service.ChangesAllowed();
        input.accounts = &m_Accounts.List();
        for (const Account &account : m_Accounts.List()) input.locked[account.name] = m_Accounts.Locked(account.name);
        input.sessions = m_Accounts.Sessions();
        // The lists are copied under the mutex, so Resource can read them afterwards while other
        // threads go on changing the originals.
        std::lock_guard<std::mutex> lock(m_Mutex);
        input.tasks = m_Tasks;
        // The progress of an upgrade under way, which the library keeps for any thread to read.
        for (TaskRecord &task : input.tasks)
            if (task.state == "Running") {
                // Starts at 0, and the figure is held at 99 while the task runs: writing may be
                // done while the upgrade is still being finished, and 100 is left to Upgrade. Only
                // the copy in input is changed, not the stored task.
                uint8_t percent = 0;
                XQGetUpgradeFirmwarePercentage(&percent);
                task.percent = std::max<unsigned>(task.percent, std::min<unsigned>(percent, 99));
            }
        input.subscriptions = m_Subscriptions;
        input.lit = m_Lit;
        return input;
    }

    // ---- Requests ----------------------------------------------------------------------------------
    // Credentials travel in the clear over plain HTTP: they are taken only over TLS or from this host.
    bool CredentialsSafe(const httplib::Request &req) const { return m_Tls || LoopbackPeer(req.remote_addr); }

    // HTTP asks for a WWW-Authenticate challenge with each 401; the charset tells clients to send
    // names and passwords as UTF-8.
    void Unauthorized(httplib::Response &res, const std::string &why) {
        res.set_header("WWW-Authenticate", "Basic realm=\"xqraid\", charset=\"UTF-8\"");
        Refuse(res, 401, BaseMessage("NoValidSession", why));
    }

    // The login that a request's credentials come to, or why there is none. A wrong password counts
    // towards the account's lockout when count is set.
    Login Credentials(const httplib::Request &req, bool count, std::string *why) {
        const std::string token = req.get_header_value("X-Auth-Token");
        // A token takes precedence: when one is given and does not hold, the request fails even if
        // it also carries good Basic credentials.
        if (!token.empty()) {
            const Login login = m_Accounts.CheckToken(token);
            if (login.result != Login::Result::Ok)
                *why = "The session token is not valid, or its session has ended or timed out.";
            return login;
        }
        const std::string authorization = req.get_header_value("Authorization");
        if (authorization.rfind("Basic ", 0) != 0) {
            *why = "This resource needs a login: HTTP Basic authentication or a session's X-Auth-Token.";
            return Login{};
        }
        // Tested before decoding, so a password sent over an open line is not even compared, and
        // its failure does not count towards a lockout.
        if (!CredentialsSafe(req)) {
            *why = "Basic authentication over plain HTTP is taken from this host only; use HTTPS.";
            return Login{};
        }
        bool ok = false;
        const std::string pair = Base64Decode(authorization.substr(6), &ok);
        // The first colon separates the two, so a password may hold colons: "admin:a:b" is the
        // user admin with the password "a:b". Basic authentication allows none in the user name.
        const size_t colon = pair.find(':');
        if (!ok || colon == std::string::npos) {
            *why = "The Authorization header is not HTTP Basic credentials.";
            return Login{};
        }
        const Login login = m_Accounts.Check(pair.substr(0, colon), pair.substr(colon + 1), count);
        if (login.result != Login::Result::Ok)
            *why = login.result == Login::Result::Locked
                       ? "The account is locked after repeated failed logins; try again later."
                       : "The user name or the password is wrong.";
        return login;
    }

    // Without a login the 401 is already written when this returns, so the caller has only to
    // return.
    std::optional<Login> Authenticate(const httplib::Request &req, httplib::Response &res) {
        std::string why;
        const Login login = Credentials(req, true, &why);
        if (login.result == Login::Result::Ok) return login;
        Unauthorized(res, why);
        return std::nullopt;
    }

    // Whether a firmware push may bring a body as large as an image: its headers carry an
    // Administrator's credentials and the service allows changes. A wrong password is not counted
    // here: the push's own answer checks the credentials again, and counts it there.
    bool MayPushLarge(const httplib::Request &req) {
        std::string why;
        const Login login = Credentials(req, false, &why);
        // Repeats the conditions that Push checks through Authenticate and MayChange. Keep them in
        // step: a push that they would accept but this refuses gets 413 when its body is large.
        return login.result == Login::Result::Ok && login.role == Role::Administrator && m_Service.ChangesAllowed();
    }

    // A change of the controllers: an Administrator's, on a service that allows changes.
    bool MayChange(const Login &login, httplib::Response &res) {
        // False means that the 403 is already written. The role is asked first, so a ReadOnly
        // account gets the same answer whether or not the service allows changes.
        if (login.role != Role::Administrator) {
            Refuse(res, 403,
                   BaseMessage("InsufficientPrivilege", fmt::format("The account {} is ReadOnly; changes need "
                                                                    "an Administrator.",
                                                                    login.user)));
            return false;
        }
        if (!m_Service.ChangesAllowed()) {
            Refuse(
                res, 403,
                BaseMessage("ServiceDisabled",
                            "Changes are not allowed: the service was started without --allow-changes.", {kRootPath}));
            return false;
        }
        return true;
    }

    bool Body(const httplib::Request &req, httplib::Response &res, Json *body) {
        *body = Json::parse(req.body, nullptr, false);
        // Parsing is told not to throw: bad JSON, an empty body included, comes back as discarded.
        // An array or a bare value is valid JSON but is refused as well, since the callers look up
        // properties by name.
        if (body->is_discarded() || !body->is_object()) {
            Refuse(res, 400, BaseMessage("MalformedJSON", "The request body is not a JSON object."));
            return false;
        }
        return true;
    }

    // Refuses a body with a property outside known.
    bool OnlyKnown(const Json &body, const std::set<std::string> &known, httplib::Response &res) {
        // Annotations that begin with "@odata." pass without being listed, since clients may send
        // back the ones they read from a resource.
        for (const auto &[key, value] : body.items())
            if (!known.count(key) && key.rfind("@odata.", 0) != 0) {
                Refuse(res, 400,
                       BaseMessage("PropertyUnknown", fmt::format("The property {} is not taken here.", key), {key}));
                return false;
            }
        return true;
    }

    // A change that the worker refused or that failed: the tool's reason, under the Base message that
    // fits its status (the controller's refusals and failures are the service's 500).
    void Answered(httplib::Response &res, const Answer &answer) {
        // The reason is taken only when it is a string; a worker's answer of another shape still
        // gives a readable message.
        const std::string message = answer.body.contains("error") && answer.body["error"].is_string()
                                        ? answer.body["error"].get<std::string>()
                                        : "The change failed.";
        // Statuses above 500 are folded into 500, while those below go out as the worker gave
        // them.
        if (answer.status >= 500) return Refuse(res, 500, BaseMessage("OperationFailed", message));
        if (answer.status == 404) return Refuse(res, 404, BaseMessage("ResourceMissingAtURI", message, {""}));
        Refuse(res, answer.status, BaseMessage("GeneralError", message));
    }

    void SendResource(httplib::Response &res, int status, const Json &body) {
        // The tag belongs to exactly this body. A client that gets a created or changed resource
        // back can use it in If-Match without reading again.
        res.set_header("ETag", ETagOf(body));
        Send(res, status, body);
    }

    // The order of the steps decides which refusal a client sees: 401 for a missing login, then
    // 404 for an unknown path, then 405 for a wrong method, and for changes 403 and then 412.
    void Handle(const std::string &method, const httplib::Request &req, httplib::Response &res) {
        // Set first, so that the refusals carry the header too.
        res.set_header("OData-Version", "4.0");
        std::string path = req.path;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::vector<std::string> allowed = AllowedMethods(path);
        // Answers 405 and lists the path's methods both in the Allow header, which HTTP requires
        // here, and in the message.
        auto notAllowed = [&] {
            std::string list;
            for (const std::string &each : allowed) list += (list.empty() ? "" : ", ") + each;
            res.set_header("Allow", list);
            Refuse(res, 405,
                   BaseMessage("OperationNotAllowed",
                               fmt::format("{} is not taken here; this resource takes {}.", method, list)));
        };
        const bool allowedHere = std::find(allowed.begin(), allowed.end(), method) != allowed.end();
        // What needs no login: the service root, the versions, the OData documents, and the login itself.
        if (path == "/redfish" || path == kRootPath || path == kRootPath + "/odata" ||
            path == kRootPath + "/$metadata") {
            if (method != "GET") return notAllowed();
            if (path == "/redfish") return Send(res, 200, Json{{"v1", kRootPath + "/"}});
            if (path == kRootPath + "/odata") return Send(res, 200, ServiceDocument());
            if (path == kRootPath + "/$metadata") return res.set_content(Metadata(), "application/xml");
            // The state passed to Input is a temporary. It lives to the end of this statement, by
            // which time Resource has built its own Json from it.
            Json root = *Resource(Input(m_Service.State()), path);
            return SendResource(res, 200, root);
        }
        // A login has no credentials in its headers yet, so it must be caught before Authenticate.
        // Listing the sessions by GET goes on and needs a login.
        if (path == kSessionsPath && method == "POST") return LogIn(req, res);
        const std::optional<redfish::Login> login = Authenticate(req, res);
        if (!login) return;
        // The stream is answered ahead of the tree lookup, since it stays open and is not a JSON
        // document.
        if (path == kStreamPath) return method == "GET" ? Stream(req, res) : notAllowed();
        if (path == kUploadPath) {
            // POST on this path has its own route, so what arrives here uses another method.
            res.set_header("Allow", "POST");
            return Refuse(res, 405, BaseMessage("OperationNotAllowed", "The firmware push takes POST only."));
        }
        // Held until the request is answered: the controller that Locate finds below points into
        // this state, and newer states may be published meanwhile.
        const std::shared_ptr<const ServedState> state = m_Service.State();
        // Built even for changes: it shows that the path exists, gives the tag for If-Match, and
        // tells PatchDrive which properties are there but read-only.
        const std::optional<Json> resource = Resource(Input(state), path);
        if (!resource)
            return Refuse(
                res, 404,
                BaseMessage("ResourceMissingAtURI", fmt::format("There is no resource at {}.", path), {path}));
        if (!allowedHere) return notAllowed();
        if (method == "GET") return SendResource(res, 200, *resource);
        const std::string last = path.substr(path.rfind('/') + 1);
        // Sessions and subscriptions come before MayChange on purpose: a ReadOnly account may log
        // out, and both work on a service that allows no changes. The methods called make their
        // own role checks.
        if (path.rfind(kSessionsPath + "/", 0) == 0) return LogOut(*login, last, res);
        if (path == kSubscriptionsPath) return Subscribe(*login, req, res);
        if (path.rfind(kSubscriptionsPath + "/", 0) == 0) return Unsubscribe(*login, last, res);
        // The rest changes the controllers.
        if (!MayChange(*login, res)) return;
        // The header is optional, and "*" fits any existing resource. For a new volume the tag is
        // that of the collection, since this is the resource posted to.
        const std::string match = req.get_header_value("If-Match");
        if (!match.empty() && match != "*" && match != ETagOf(*resource))
            return Refuse(
                res, 412,
                BaseMessage("PreconditionFailed", "The resource has changed since its ETag was read; read it again."));
        // Searches the same state that the resource came from, so the two cannot disagree.
        const Located located = Locate(*state, m_Host, path);
        if (!located.controller) return notAllowed();
        if (method == "POST") return CreateVolume(*state, *located.controller, req, res);
        if (method == "DELETE") return DeleteVolume(*located.controller, located.volume, res);
        if (method == "PATCH") return PatchDrive(*located.controller, located.disk, *resource, req, res);
        notAllowed();
    }

    // ---- Sessions ----------------------------------------------------------------------------------
    void LogIn(const httplib::Request &req, httplib::Response &res) {
        // The password stands in the body here and not in the Authorization header, so the rule is
        // applied again; Credentials does not see this request.
        if (!CredentialsSafe(req))
            return Refuse(
                res, 403,
                BaseMessage("GeneralError", "A login over plain HTTP is taken from this host only; use HTTPS."));
        Json body;
        // Both checks write their own refusal. The order matters, since OnlyKnown walks the
        // properties of the object that Body parsed.
        if (!Body(req, res, &body) || !OnlyKnown(body, {"UserName", "Password"}, res)) return;
        for (const char *key : {"UserName", "Password"}) {
            if (!body.contains(key))
                return Refuse(res, 400, BaseMessage("PropertyMissing", fmt::format("A login gives {}.", key), {key}));
            if (!body[key].is_string())
                return Refuse(res, 400,
                              BaseMessage("PropertyValueTypeError", fmt::format("{} is a string.", key),
                                          {body[key].dump(), key}));
        }
        const redfish::Login login =
            m_Accounts.Check(body["UserName"].get<std::string>(), body["Password"].get<std::string>());
        if (login.result != redfish::Login::Result::Ok)
            return Unauthorized(res, login.result == redfish::Login::Result::Locked
                                         ? "The account is locked after repeated failed logins; try again later."
                                         : "The user name or the password is wrong.");
        // The login was right, but no session could be opened; hence 503, which a client may try
        // again, and not 401.
        const std::optional<Session> session = m_Accounts.Open(login);
        if (!session)
            return Refuse(res, 503, BaseMessage("SessionLimitExceeded", "Too many sessions are open; log out of one."));
        const std::string location = kSessionsPath + "/" + session->id;
        res.set_header("Location", location);
        // The client sends this value back as X-Auth-Token, where Credentials looks for it first.
        res.set_header("X-Auth-Token", session->token);
        SendResource(res, 201, *Resource(Input(m_Service.State()), location));
    }

    void LogOut(const redfish::Login &login, const std::string &id, httplib::Response &res) {
        const std::optional<Session> session = m_Accounts.SessionById(id);
        if (!session) return Refuse(res, 404, BaseMessage("ResourceMissingAtURI", "There is no such session.", {id}));
        // Users are compared, not sessions: an account may end its other sessions too, and an
        // Administrator may end anyone's.
        if (login.role != Role::Administrator && session->user != login.user)
            return Refuse(res, 403,
                          BaseMessage("InsufficientPrivilege", "Only an Administrator ends another's session."));
        m_Accounts.Close(id);
        res.status = 204;
    }

    // ---- Events ------------------------------------------------------------------------------------
    void Subscribe(const redfish::Login &login, const httplib::Request &req, httplib::Response &res) {
        if (login.role != Role::Administrator)
            return Refuse(res, 403,
                          BaseMessage("InsufficientPrivilege", "Subscriptions are made by an Administrator."));
        Json body;
        if (!Body(req, res, &body) ||
            !OnlyKnown(
                body, {"Destination", "Context", "Protocol", "RegistryPrefixes", "EventFormatType", "SubscriptionType"},
                res))
            return;
        if (!body.contains("Destination"))
            return Refuse(res, 400,
                          BaseMessage("PropertyMissing", "A subscription gives its Destination.", {"Destination"}));
        if (!body["Destination"].is_string())
            return Refuse(res, 400,
                          BaseMessage("PropertyValueTypeError", "Destination is a URL.",
                                      {body["Destination"].dump(), "Destination"}));
        const std::string destination = body["Destination"];
        // Deliver counts on this prefix when it looks for "://". Blanks and line breaks are
        // refused because the URL's parts end up in the lines of an HTTP request.
        const bool web = destination.rfind("http://", 0) == 0 || destination.rfind("https://", 0) == 0;
        if (!web || destination.size() > 512 || destination.find_first_of(" \r\n\t") != std::string::npos)
            return Refuse(res, 400,
                          BaseMessage("PropertyValueFormatError", "Destination is an http:// or https:// URL.",
                                      {destination, "Destination"}));
        // The properties are optional, but when given they must name the one value that the
        // service offers. Refusing others tells a client at once that it would not get the format
        // it asked for.
        for (const auto &[key, value] : std::map<std::string, std::string>{
                 {"Protocol", "Redfish"}, {"EventFormatType", "Event"}, {"SubscriptionType", "RedfishEvent"}})
            if (body.contains(key) && body[key] != value)
                return Refuse(res, 400,
                              BaseMessage("PropertyValueNotInList", fmt::format("{} is {} here.", key, value),
                                          {body[key].dump(), key}));
        Subscription subscription;
        subscription.destination = destination;
        if (body.contains("Context")) {
            if (!body["Context"].is_string() || body["Context"].get<std::string>().size() > 256)
                return Refuse(res, 400,
                              BaseMessage("PropertyValueTypeError", "Context is a short string.",
                                          {body["Context"].dump(), "Context"}));
            subscription.context = body["Context"];
        }
        subscription.registryPrefixes = {"StorageDevice"};
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // The limit is tested and the subscription added under one lock, so two requests at
            // the same time cannot both take the last place.
            if (m_Subscriptions.size() >= kMostSubscriptions)
                return Refuse(res, 400,
                              BaseMessage("ResourceExhaustion", "Too many subscriptions.", {kSubscriptionsPath}));
            // The counter only goes up, so the Id of a deleted subscription is not given to a
            // later one while the service runs.
            subscription.id = std::to_string(++m_LastSubscription);
            m_Subscriptions.push_back(subscription);
        }
        const std::string location = kSubscriptionsPath + "/" + subscription.id;
        res.set_header("Location", location);
        // Input takes m_Mutex, which is why the block above ends before this line.
        SendResource(res, 201, *Resource(Input(m_Service.State()), location));
    }

    void Unsubscribe(const redfish::Login &login, const std::string &id, httplib::Response &res) {
        if (login.role != Role::Administrator)
            return Refuse(res, 403,
                          BaseMessage("InsufficientPrivilege", "Subscriptions are ended by an Administrator."));
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (auto it = m_Subscriptions.begin(); it != m_Subscriptions.end(); ++it)
            if (it->id == id) {
                // The iterator is no longer valid after erase, so the loop must be left at once.
                m_Subscriptions.erase(it);
                res.status = 204;
                return;
            }
        Refuse(res, 404, BaseMessage("ResourceMissingAtURI", "There is no such subscription.", {id}));
    }

    // The server-sent event stream: the events after the connection, each an Event payload.
    void Stream(const httplib::Request &, httplib::Response &res) {
        // Takes one of the limited places for streams. The releaser at the end of the content
        // provider gives it back, whichever way the stream ends.
        if (!m_Service.AddListener())
            return Refuse(res, 503,
                          BaseMessage("ServiceTemporarilyUnavailable", "Too many event streams are open.", {"15"}));
        uint64_t from;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Starting at the newest Id leaves out the events that are already kept; the first one
            // sent has a higher Id.
            from = m_LastEvent;
        }
        // The provider is called again and again and may be copied, so its position and its count
        // of quiet turns live in shared objects rather than in the lambda.
        auto last = std::make_shared<uint64_t>(from);
        auto quiet = std::make_shared<int>(0);
        auto self = shared_from_this();
        // Asks a reverse proxy that honours the header not to hold events back in its buffer.
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [self, last, quiet](size_t, httplib::DataSink &sink) {
                std::string out;
                {
                    // A second at a time, so that a service that stops is seen soon.
                    std::unique_lock<std::mutex> lock(self->m_Mutex);
                    self->m_Wake.wait_for(lock, std::chrono::seconds(1), [&] {
                        return self->m_Stop || self->m_LastEvent > *last || self->m_Service.Stopping();
                    });
                    // Collects what came since the last turn. The text is built under the mutex,
                    // but written to the client only after it is released, so a slow reader does
                    // not block the others.
                    for (const auto &[id, record] : self->m_Events)
                        if (id > *last) {
                            out += fmt::format(
                                "id: {}\ndata: {}\n\n", id,
                                EventPayload(id, record, "").dump(-1, ' ', false, Json::error_handler_t::replace));
                            *last = id;
                        }
                }
                // Checked before anything is written: done ends the stream in good order, and text
                // gathered in this turn is dropped.
                if (self->m_Service.Stopping()) {
                    sink.done();
                    return true;
                }
                // Returning true without writing asks for another turn. An eventless turn lasts
                // about a second, so the fifteenth in a row gets past this line and sends a sign
                // of life.
                if (out.empty() && ++*quiet < kStreamKeepAlive.count()) return true;
                *quiet = 0;
                // In an event stream a line that begins with a colon is a comment. Clients skip
                // it, but the traffic keeps idle connections open.
                if (out.empty()) out = ": waiting\n\n";
                return sink.write(out.data(), out.size());
            },
            [self](bool) { self->m_Service.RemoveListener(); });
    }

    // ---- Firmware ----------------------------------------------------------------------------------
    // A multipart push (UpdateParameters with Targets naming one controller's firmware, UpdateFile the
    // image): the upgrade runs as a task, answered at once with 202 and the task's Location.
    void Push(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
        // Push has its own route and does not pass through Handle, so it sets the header itself.
        res.set_header("OData-Version", "4.0");
        // Whatever the answer, the connection ends with it: a refused push's body is not read.
        ServiceServer::CloseAfterAnswer(res);
        // Checked again although the large body was admitted on its headers: this is the check
        // that counts a wrong password, and small pushes did not go through the other one.
        const std::optional<redfish::Login> login = Authenticate(req, res);
        if (!login || !MayChange(*login, res)) return;
        // A body over the small limit that the connection did not gather (its sender was not admitted
        // when its headers came, or it is larger than an image and its form's lines).
        const uint64_t length =
            req.has_header("Content-Length") ? std::stoull(req.get_header_value("Content-Length")) : UINT64_MAX;
        // An unknown length is held as UINT64_MAX. It counts as large in the first test, so such a
        // body must have been admitted, and it is left out of the second, where there is no figure
        // to compare.
        if ((HasBody(req) && length > kMostBodyBytes && !ServiceServer::LargeBodyAdmitted()) ||
            (length != UINT64_MAX && length > kMostImageBytes + kMostPushOverhead))
            return Refuse(
                res, 413,
                BaseMessage("PayloadTooLarge", fmt::format("A push has at most {} bytes: an image of at most {} bytes "
                                                           "and its parameters.",
                                                           kMostImageBytes + kMostPushOverhead, kMostImageBytes)));
        if (!req.is_multipart_form_data())
            return Refuse(res, 415,
                          BaseMessage("GeneralError",
                                      "The firmware push is multipart/form-data with "
                                      "UpdateParameters and UpdateFile."));
        std::string parameters, part;
        std::vector<uint8_t> image;
        bool tooLarge = false;
        // The first callback is told of a new part and the second gets its data in pieces, without
        // the name; part carries the name from one to the other. Parts with other names are read
        // and dropped.
        reader(
            [&](const httplib::MultipartFormData &file) {
                part = file.name;
                return true;
            },
            [&](const char *data, size_t length) {
                if (part == "UpdateParameters") {
                    // The assignment yields true, so the line sets the flag and returns false,
                    // which stops the reading. The size is tested before the piece is added, so
                    // the text does not grow past its limit.
                    if (parameters.size() + length > kMostBodyBytes) return !(tooLarge = true);
                    parameters.append(data, length);
                } else if (part == "UpdateFile") {
                    if (image.size() + length > kMostImageBytes) return !(tooLarge = true);
                    image.insert(image.end(), data, data + length);
                }
                return true;
            });
        if (tooLarge)
            return Refuse(res, 413,
                          BaseMessage("PayloadTooLarge", fmt::format("An image has at most {} bytes, its "
                                                                     "parameters {}.",
                                                                     kMostImageBytes, kMostBodyBytes)));
        // A push without the UpdateParameters part leaves the text empty, which does not parse and
        // ends in the refusal below.
        Json body = Json::parse(parameters, nullptr, false);
        if (body.is_discarded() || !body.is_object())
            return Refuse(res, 400, BaseMessage("MalformedJSON", "UpdateParameters is not a JSON object."));
        if (!OnlyKnown(body, {"Targets", "@Redfish.OperationApplyTime"}, res)) return;
        if (body.contains("@Redfish.OperationApplyTime") && body["@Redfish.OperationApplyTime"] != "Immediate")
            return Refuse(res, 400,
                          BaseMessage("PropertyValueNotInList", "The upgrade is applied at once (Immediate).",
                                      {body["@Redfish.OperationApplyTime"].dump(), "@Redfish.OperationApplyTime"}));
        if (!body.contains("Targets"))
            return Refuse(res, 400,
                          BaseMessage("PropertyMissing", "Targets names the controller to upgrade.", {"Targets"}));
        // Must stay alive while controller, which points into it, is in use.
        const std::shared_ptr<const ServedState> state = m_Service.State();
        const Json &targets = body["Targets"];
        const ControllerView *controller = nullptr;
        // Exactly one string is taken. It may be the controller's firmware inventory path or its
        // storage path; anything else leaves controller null and is refused below.
        if (targets.is_array() && targets.size() == 1 && targets[0].is_string())
            for (const ControllerView &each : state->snapshot.controllers)
                if (targets[0] == FirmwarePath(each) || targets[0] == StoragePath(m_Host, each)) controller = &each;
        if (!controller)
            return Refuse(
                res, 400,
                BaseMessage("PropertyValueNotInList", "Targets names one controller's firmware inventory entry.",
                            {targets.dump(), "Targets"}));
        if (image.empty())
            return Refuse(res, 400, BaseMessage("PropertyMissing", "The push has no UpdateFile part.", {"UpdateFile"}));
        // The check reports a wrong size by throwing. Caught here, it gives a plain 400 before a
        // task exists, instead of a task that is bound to fail.
        try {
            CheckImageSize(image.size(), "UpdateFile");
        } catch (const ToolError &error) {
            return Refuse(res, 400, BaseMessage("PropertyValueIncorrect", error.message, {"UpdateFile", "image"}));
        }
        // Copied out, because the job runs later, when the state that controller points into may
        // be gone.
        const std::string target = FirmwarePath(*controller), name = controller->name;
        TaskRecord task;
        {
            // The record and its job go in under one lock, so a task is not visible without its
            // job, and the job finds its record when it ends.
            std::lock_guard<std::mutex> lock(m_Mutex);
            task.id = std::to_string(++m_LastTask);
            task.name = fmt::format("Firmware upgrade of {}", StorageId(*controller));
            task.state = "Running";
            task.started = Rfc3339(std::chrono::system_clock::now());
            task.target = target;
            task.messages.push_back(
                MessageJson(Message{"TaskStarted",
                                    fmt::format("The upgrade of {} has started.", StorageId(*controller)),
                                    {task.id},
                                    "OK",
                                    ""},
                            "TaskEvent"));
            m_Tasks.push_back(task);
            // The oldest record goes first; with 16 kept, the 17th push removes the first.
            if (m_Tasks.size() > kKeptTasks) m_Tasks.erase(m_Tasks.begin());
            const std::string id = task.id;
            // The image is moved, not copied, since it can be large. The bare this is enough: jobs
            // run on m_Runner, which the destructor joins.
            m_Jobs.push_back([this, id, name, target, image = std::move(image)] { Upgrade(id, name, target, image); });
        }
        m_Wake.notify_all();
        const std::string location = kRootPath + "/TaskService/Tasks/" + task.id;
        res.set_header("Location", location);
        // The answer shows the task as it stands now; the client follows it at Location.
        SendResource(res, 202, *Resource(Input(m_Service.State()), location));
    }

    void Upgrade(const std::string &id, const std::string &name, const std::string &target,
                 const std::vector<uint8_t> &image) {
        // The controller is looked up again by name inside the worker's session. The call returns
        // with the outcome, so the runner waits here, without m_Mutex, and the tree can be read
        // during the upgrade.
        const Answer answer = m_Service.Do([&](xqraid::Session &session) {
            const Upgraded upgraded = UpgradeFirmware(session, session.Resolve(name), image, 1);
            return Answer{200, Json{{"before", upgraded.before}, {"after", upgraded.after}}};
        });
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The record is searched by Id, because its position shifts when older tasks are dropped.
        for (TaskRecord &task : m_Tasks) {
            if (task.id != id) continue;
            task.ended = Rfc3339(std::chrono::system_clock::now());
            const std::string file = fmt::format("{} bytes", image.size());
            // 200 comes from the lambda above when the upgrade went through. Any other status is a
            // refusal or a failure, with the reason under "error".
            if (answer.status == 200) {
                task.state = "Completed";
                task.percent = 100;
                task.messages.push_back(MessageJson(
                    Message{"UpdateSuccessful",
                            fmt::format("{} was upgraded and its flash reads back as written; it reports firmware "
                                        "0x{:08X} (before: 0x{:08X}).",
                                        target, answer.body["after"].get<uint32_t>(),
                                        answer.body["before"].get<uint32_t>()),
                            {target, file},
                            "OK",
                            ""},
                    "Update"));
                task.messages.push_back(MessageJson(
                    Message{"TaskCompletedOK", "The upgrade task has completed.", {id}, "OK", ""}, "TaskEvent"));
            } else {
                task.state = "Exception";
                task.health = "Critical";
                // The status alone marks the task as failed; a missing reason leaves the text
                // empty.
                const std::string why = answer.body.contains("error") ? answer.body["error"].get<std::string>() : "";
                task.messages.push_back(
                    MessageJson(Message{"ApplyFailed", why, {file, target}, "Critical", ""}, "Update"));
                task.messages.push_back(MessageJson(
                    Message{"TaskAborted", "The upgrade task has ended with an error.", {id}, "Critical", ""},
                    "TaskEvent"));
            }
        }
    }

    // Tasks run one at a time, off the HTTP threads, each handing its change to the worker.
    void RunLoop() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (!m_Stop) {
            m_Wake.wait(lock, [this] { return m_Stop || !m_Jobs.empty(); });
            if (m_Stop) break;
            // Moved out, so the image inside is not copied. The mutex is then released for the
            // run, which lets further pushes queue up and requests read the task.
            const std::function<void()> job = std::move(m_Jobs.front());
            m_Jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    // ---- Changes -----------------------------------------------------------------------------------
    void CreateVolume(const ServedState &state, const ControllerView &controller, const httplib::Request &req,
                      httplib::Response &res) {
        // The checks run from the shape of the body to the drives and then to the sizes, and the
        // controller is touched only after the last one. Each refusal names the property at fault.
        Json body;
        if (!Body(req, res, &body) || !OnlyKnown(body, {"RAIDType", "Links", "Name", "CapacityBytes"}, res)) return;
        if (!body.contains("RAIDType"))
            return Refuse(res, 400,
                          BaseMessage("PropertyMissing", "A volume is made with its RAIDType.", {"RAIDType"}));
        if (!body["RAIDType"].is_string())
            return Refuse(res, 400,
                          BaseMessage("PropertyValueTypeError", "RAIDType is a string such as RAID1.",
                                      {body["RAIDType"].dump(), "RAIDType"}));
        const std::string type = body["RAIDType"];
        std::string level;
        // Translates the Redfish name into the level that the tool's own procedure takes. An empty
        // level afterwards means that the name is not in the table.
        for (const auto &[name, tool] : RaidTypes())
            if (name == type) level = tool;
        if (level.empty())
            return Refuse(res, 400,
                          BaseMessage("PropertyValueNotInList", fmt::format("This controller does not build {}.", type),
                                      {type, "RAIDType"}));
        if (!body.contains("Links") || !body["Links"].is_object() || !body["Links"].contains("Drives"))
            return Refuse(
                res, 400,
                BaseMessage("PropertyMissing", "A volume is made of the drives of Links/Drives.", {"Links/Drives"}));
        // OnlyKnown looks at the top level alone, so the members of Links are checked here.
        for (const auto &[key, value] : body["Links"].items())
            if (key != "Drives")
                return Refuse(
                    res, 400,
                    BaseMessage("PropertyUnknown", fmt::format("The property Links/{} is not taken here.", key),
                                {"Links/" + key}));
        const Json &drives = body["Links"]["Drives"];
        if (!drives.is_array())
            return Refuse(res, 400,
                          BaseMessage("PropertyValueTypeError", "Links/Drives is an array of links.",
                                      {drives.dump(), "Links/Drives"}));
        CreateArgs args;
        args.controller = controller.name;
        args.level = level;
        std::vector<const DiskView *> members;
        for (const Json &link : drives) {
            // Something that is not a link is turned into its JSON text, so that the refusal can
            // show what was sent; it then fails to be found as a drive.
            const std::string text = link.is_object() && link.contains("@odata.id") && link["@odata.id"].is_string()
                                         ? link["@odata.id"].get<std::string>()
                                         : link.dump();
            // The controllers are compared by address, which works because state is the one that
            // controller points into. The last condition asks for the path exactly as the tree
            // writes it.
            const Located located = Locate(state, m_Host, text);
            if (located.controller != &controller || located.disk < 0 || !controller.disks.at(located.disk).present ||
                text != DrivePath(m_Host, controller, static_cast<uint8_t>(located.disk)))
                return Refuse(res, 400,
                              BaseMessage("PropertyValueNotInList",
                                          fmt::format("{} is not a drive of {}.", text, StorageId(controller)),
                                          {text, "Links/Drives"}));
            const DiskView &disk = controller.disks.at(located.disk);
            // Without this check a drive named twice would count as two members and could pass the
            // minimum below.
            for (const DiskView *other : members)
                if (other == &disk)
                    return Refuse(res, 400,
                                  BaseMessage("PropertyValueConflict", fmt::format("{} is named twice.", text),
                                              {"Links/Drives", "Links/Drives"}));
            if (disk.state != "free")
                return Refuse(
                    res, 400,
                    BaseMessage("ResourceInUse", fmt::format("The drive {} is {}, not free.", text,
                                                             disk.state == "member" ? "in a volume" : disk.state)));
            // members keeps the disks for the size sums below, args.ports the port numbers as text
            // for the change itself.
            members.push_back(&disk);
            args.ports.push_back(std::to_string(disk.port));
        }
        const size_t count = members.size();
        // Any other type, such as None, needs one drive, so an empty list is refused for every
        // type.
        const size_t least = type == "RAID0" ? 2 : type == "RAID1" ? 2 : type == "RAID10" ? 4 : type == "RAID5" ? 3 : 1;
        if (count < least)
            return Refuse(res, 400,
                          BaseMessage("ArraySizeTooShort",
                                      fmt::format("{} needs at least {} drives; {} given.", type, least, count),
                                      {"Links/Drives", std::to_string(least)}));
        // Runs after the minimum: RAID10 with 5 drives passes the 4 but is refused here as odd,
        // and RAID1 with 3 is refused because it takes exactly 2.
        if ((type == "RAID1" && count != 2) || (type == "RAID10" && count % 2 != 0))
            return Refuse(res, 400,
                          BaseMessage("PropertyValueIncorrect",
                                      fmt::format("{} takes {}; {} given.", type,
                                                  type == "RAID1" ? "2 drives" : "an even number of drives", count),
                                      {"Links/Drives", std::to_string(count)}));
        if (body.contains("Name")) {
            if (!body["Name"].is_string())
                return Refuse(
                    res, 400,
                    BaseMessage("PropertyValueTypeError", "Name is a string.", {body["Name"].dump(), "Name"}));
            args.name = body["Name"];
        }
        if (body.contains("CapacityBytes")) {
            // Refuses negative numbers and fractions, and also a figure such as 1e12, which the
            // parser reads as floating point.
            if (!body["CapacityBytes"].is_number_unsigned())
                return Refuse(res, 400,
                              BaseMessage("PropertyValueTypeError", "CapacityBytes is a whole number of bytes.",
                                          {body["CapacityBytes"].dump(), "CapacityBytes"}));
            // The volume takes its members whole: a capacity they cannot give is refused, a smaller one
            // gets the whole members.
            uint64_t smallest = UINT64_MAX, sum = 0;
            // There is at least one member by now, so smallest ends up as a real size.
            for (const DiskView *disk : members) {
                smallest = std::min(smallest, disk->bytes);
                sum += disk->bytes;
            }
            // For four drives whose smallest has 1000 bytes: RAID0 gives 4000, RAID5 3000 and
            // RAID10 2000. None adds up the real sizes, and RAID1 gives the smallest drive.
            const uint64_t most = type == "RAID0"    ? smallest * count
                                  : type == "RAID5"  ? smallest * (count - 1)
                                  : type == "RAID10" ? smallest * (count / 2)
                                  : type == "None"   ? sum
                                                     : smallest;
            const uint64_t asked = body["CapacityBytes"];
            if (asked > most)
                return Refuse(res, 400,
                              BaseMessage("PropertyValueOutOfRange",
                                          fmt::format("The drives are too small: {} of them give at most {} "
                                                      "bytes as {}.",
                                                      count, most, type),
                                          {std::to_string(asked), "CapacityBytes"}));
        }
        // The address of the controller is not handed over; args names it by text, so the worker
        // finds it in its own session.
        const Answer answer = m_Service.Do([args](xqraid::Session &session) {
            const Changed changed = xqraid::CreateVolume(session, args);
            return Answer{201, Json{{"created", changed.number}}};
        });
        if (answer.status != 201) return Answered(res, answer);
        // Read again, because state is from before the change and does not hold the new volume.
        const std::shared_ptr<const ServedState> after = m_Service.State();
        const int made = answer.body["created"].get<int>();
        // The collection is the fallback when the controller is not found in the newer state or
        // the number is negative.
        std::string location = StoragePath(m_Host, controller) + "/Volumes";
        // Matched by storage Id, since the controllers of a newer state are other objects than the
        // one passed in.
        for (const ControllerView &each : after->snapshot.controllers)
            if (StorageId(each) == StorageId(controller) && made >= 0)
                location = VolumePath(m_Host, each, static_cast<uint8_t>(made));
        res.set_header("Location", location);
        const std::optional<Json> volume = Resource(Input(after), location);
        // When the state does not show the volume, the answer is still 201, with an empty object
        // as its body.
        SendResource(res, 201, volume ? *volume : Json::object());
    }

    void DeleteVolume(const ControllerView &controller, int raidPort, httplib::Response &res) {
        DeleteArgs args;
        args.controller = controller.name;
        // The port goes over as text, the form in which the change procedure takes it.
        args.raidPorts = {std::to_string(raidPort)};
        const Answer answer = m_Service.Do([args](xqraid::Session &session) {
            DeleteVolumes(session, args, [](const std::string &) {});
            return Answer{204, Json()};
        });
        if (answer.status != 204) return Answered(res, answer);
        // 204 has no body, so there is no resource or tag to send.
        res.status = 204;
    }

    void PatchDrive(const ControllerView &controller, int port, const Json &current, const httplib::Request &req,
                    httplib::Response &res) {
        Json body;
        if (!Body(req, res, &body)) return;
        // Older clients light the locator through IndicatorLED, which LocationIndicatorActive replaced.
        if (body.contains("IndicatorLED")) {
            // The older property is checked and then rewritten into the newer one, so the rest of
            // the method knows only LocationIndicatorActive. Lit and Blinking both become true.
            const Json &led = body["IndicatorLED"];
            if (led != "Lit" && led != "Blinking" && led != "Off")
                return Refuse(res, 400,
                              BaseMessage("PropertyValueNotInList", "IndicatorLED is Lit, Blinking or Off.",
                                          {led.dump(), "IndicatorLED"}));
            if (body.contains("LocationIndicatorActive"))
                return Refuse(
                    res, 400,
                    BaseMessage("PropertyValueConflict", "Give LocationIndicatorActive or IndicatorLED, not both.",
                                {"IndicatorLED", "LocationIndicatorActive"}));
            body["LocationIndicatorActive"] = led != "Off";
            body.erase("IndicatorLED");
        }
        // The drive's current resource tells the two refusals apart: a property it has is
        // read-only, one it lacks is unknown.
        for (const auto &[key, value] : body.items()) {
            if (key == "LocationIndicatorActive" || key == "HotspareType" || key.rfind("@odata.", 0) == 0) continue;
            if (current.contains(key))
                return Refuse(res, 400,
                              BaseMessage("PropertyNotWritable", fmt::format("{} is read-only.", key), {key}));
            return Refuse(
                res, 400,
                BaseMessage("PropertyUnknown", fmt::format("The property {} is not taken here.", key), {key}));
        }
        if (body.contains("LocationIndicatorActive") && !body["LocationIndicatorActive"].is_boolean())
            return Refuse(res, 400,
                          BaseMessage("PropertyValueTypeError", "LocationIndicatorActive is true or false.",
                                      {body["LocationIndicatorActive"].dump(), "LocationIndicatorActive"}));
        const DiskView &disk = controller.disks.at(port);
        // Empty means that no spare change is needed, true to add and false to remove. It is only
        // decided here and carried out after the remaining checks, so a request refused for its
        // content changes nothing.
        std::optional<bool> spare;
        if (body.contains("HotspareType")) {
            const Json &type = body["HotspareType"];
            if (!type.is_string())
                return Refuse(
                    res, 400,
                    BaseMessage("PropertyValueTypeError", "HotspareType is a string.", {type.dump(), "HotspareType"}));
            if (type != "None" && type != "Dedicated" && type != "Global")
                return Refuse(res, 400,
                              BaseMessage("PropertyValueNotInList", "HotspareType is None, Dedicated or Global.",
                                          {type.get<std::string>(), "HotspareType"}));
            // Dedicated and Global both mean a spare here. A disk that is one already stays as it
            // is under either name, and None on a disk in a volume does nothing.
            const bool want = type != "None";
            const bool is = disk.state == "spare";
            if (want && !is && disk.state != "free")
                return Refuse(
                    res, 400,
                    BaseMessage("ResourceInUse", fmt::format("Disk port {} is {}, not free.", port,
                                                             disk.state == "member" ? "in a volume" : disk.state)));
            if (want != is) spare = want;
        }
        const std::string path = DrivePath(m_Host, controller, static_cast<uint8_t>(port));
        // The spare change goes first, and when it fails the method returns before it touches the
        // light.
        if (spare) {
            SpareArgs args;
            args.controller = controller.name;
            args.ports = {std::to_string(port)};
            args.add = *spare;
            const Answer answer = m_Service.Do([args](xqraid::Session &session) {
                ChangeSpares(session, args, [](const std::string &) {});
                return Answer{200, Json()};
            });
            if (answer.status != 200) return Answered(res, answer);
        }
        if (body.contains("LocationIndicatorActive")) {
            const bool on = body["LocationIndicatorActive"];
            const std::string name = controller.name;
            const uint8_t disk = static_cast<uint8_t>(port);
            const Answer answer = m_Service.Do([name, disk, on](xqraid::Session &session) {
                LightDisks(session, name, {disk}, on);
                return Answer{200, Json()};
            });
            if (answer.status != 200) return Answered(res, answer);
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Noted only after the disk took the setting, and keyed by the drive's path. Input
            // hands the map to the tree, which shows the light from it.
            m_Lit[path] = on;
        }
        // Built from the newest state, so the answer and its tag show the drive after the change.
        // The lock above ends with its block, as Input needs the mutex.
        const std::optional<Json> after = Resource(Input(m_Service.State()), path);
        if (!after) return Refuse(res, 404, BaseMessage("ResourceMissingAtURI", "The drive is gone.", {path}));
        SendResource(res, 200, *after);
    }

    Service &m_Service;
    // Used from the HTTP threads without m_Mutex, which does not cover it.
    Accounts m_Accounts;
    // Fixed when the tree is made. The name is part of the resource paths, so a change of the
    // host's name does not move them while the service runs.
    const std::string m_Host;
    const bool m_Tls;
    // The worker's only: the state last compared, and the controllers seen gone.
    std::shared_ptr<const ServedState> m_Last;
    // Filled and emptied by StorageEvents; it must outlast a single comparison, since a controller
    // may come back many states later.
    std::set<std::string> m_Gone;

    // Guards the members below, apart from the two threads. It is held for short steps only:
    // posts, upgrades and changes of the controllers run without it.
    std::mutex m_Mutex;
    // Signalled for new events, new jobs and the stop alike, so a waiter must test its own
    // condition after waking.
    std::condition_variable m_Wake;
    bool m_Stop = false;
    std::deque<std::pair<uint64_t, Json>> m_Events;
    // 0 until the first event, so a stream opened before then starts with event 1.
    uint64_t m_LastEvent = 0;
    std::vector<Subscription> m_Subscriptions;
    uint64_t m_LastSubscription = 0;
    std::deque<Delivery> m_Deliveries;
    std::vector<TaskRecord> m_Tasks;
    uint64_t m_LastTask = 0;
    // Run in the order of the pushes, one at a time, by m_Runner.
    std::deque<std::function<void()>> m_Jobs;
    std::thread m_Runner;
    std::map<std::string, bool> m_Lit;
    std::thread m_Sender;
};

}  // namespace

void Install() {
    // Only leaves a callback behind; the accounts are read and the tree is made when a service
    // sets up its routes.
    SetServeRoutes([](Service &service, httplib::Server &server) {
        const std::string &file = service.Options().redfishAccounts;
        // Without an accounts file no route is added, and the service runs without the tree.
        if (file.empty()) return;
        // A shared_ptr is required, as Register calls shared_from_this. The local pointer ends
        // with the callback, and the handlers' copies keep the tree alive from then on.
        auto tree = std::make_shared<Tree>(service, ReadAccounts(file));
        tree->Register(server);
    });
}

}  // namespace xqraid::redfish
