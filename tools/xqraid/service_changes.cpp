// The service's changes: each needs --allow-changes and the token, and runs on the worker as the
// tool's command of the same name, answering with what that command prints with --json.
#include <fmt/format.h>

#include "changes.h"
#include "service_http.h"

namespace xqraid {

namespace {

// The longest an identify from the page may light the LEDs.
constexpr double kMostIdentifySeconds = 60;

// The body of a change as a JSON object; an empty body is an empty object.
bool BodyObject(const httplib::Request &req, httplib::Response &res, Json *body) {
    // An empty body is accepted before the Content-Type is looked at, so a change that needs no
    // fields can be sent without that header. The handlers then find no key and use their defaults
    // or answer with their own error.
    if (req.body.empty()) {
        *body = Json::object();
        return true;
    }
    const std::string type = req.get_header_value("Content-Type");
    // rfind with position 0 matches only at the start, so "application/json; charset=utf-8"
    // passes, while a missing header gives an empty string and a 415.
    if (type.rfind("application/json", 0) != 0) {
        SendError(res, 415, "a change's body is JSON (Content-Type: application/json)");
        return false;
    }
    *body = Json::parse(req.body, nullptr, false);
    // With exceptions turned off in the parse, malformed text gives a discarded value instead of a
    // throw. Valid JSON such as [1] or 5 is refused too, because the handlers look fields up by
    // key.
    if (body->is_discarded() || !body->is_object()) {
        SendError(res, 400, "the body is not a JSON object");
        return false;
    }
    return true;
}

// Port numbers of a body's array as the tool's arguments take them.
bool PortTexts(const Json &body, const char *key, std::vector<std::string> *texts, httplib::Response &res) {
    // The order matters: indexing a const Json with a key it lacks is undefined, so contains must
    // come first.
    if (!body.contains(key) || !body[key].is_array() || body[key].empty()) {
        SendError(res, 400, fmt::format("\"{}\": give an array of disk port numbers", key));
        return false;
    }
    for (const Json &port : body[key]) {
        // The parser stores 3 as unsigned, but -1, 1.5 and "3" are not and end in a 400. Ports
        // read before a bad entry stay in texts, so a caller must drop them when this returns
        // false.
        if (!port.is_number_unsigned()) {
            SendError(res, 400, fmt::format("\"{}\": give an array of disk port numbers", key));
            return false;
        }
        texts->push_back(std::to_string(port.get<uint64_t>()));
    }
    return true;
}

}  // namespace

// Each route goes through change, which puts the same checks before its handler. A handler turns
// the path's matches and the body's fields into arguments and passes a job to Do, whose Answer
// becomes the response. The lambdas copy one another because the server calls them after this
// method has returned; this is held as a bare pointer, so the Service must outlive them.
void Service::AddChangeRoutes() {
    // ---- Changes --------------------------------------------------------------------------------
    // A change runs only when the service allows changes and the request carries its token in the
    // Authorization header (a header no other site can make a browser send); otherwise 403.
    auto change = [this](const std::string &pattern, bool remove,
                         std::function<void(const httplib::Request &, httplib::Response &, const Json &)> handler) {
        auto guarded = [this, handler](const httplib::Request &req, httplib::Response &res) {
            if (!m_Options.allowChanges)
                return SendError(res, 403, "changes are not allowed: the service was started without --allow-changes");
            const std::string authorization = req.get_header_value("Authorization");
            const std::string kBearer = "Bearer ";
            // The prefix is tested first, so substr never starts past the end; a missing header is
            // an empty string and fails here. For "Bearer abc", TokenMatches gets "abc".
            if (authorization.rfind(kBearer, 0) != 0 || !TokenMatches(authorization.substr(kBearer.size())))
                return SendError(res, 403, "a change needs the service's token (Authorization: Bearer TOKEN)");
            Json body;
            // BodyObject has already filled in the error answer, so returning is enough. The body
            // is parsed only after the token was accepted.
            if (!BodyObject(req, res, &body)) return;
            handler(req, res, body);
        };
        if (remove)
            m_Http->server.Delete(pattern, guarded);
        else
            m_Http->server.Post(pattern, guarded);
    };
    auto answer = [](httplib::Response &res, const Answer &result) { SendJson(res, result.status, result.body); };
    // What the tool asks a person to type before a destructive command.
    auto confirmed = [](const Json &body) {
        // The callback keeps a reference to body, so that Json must live for as long as the
        // Confirmation may be called.
        return Confirmation([&body](const std::string &action) {
            // Only the string "yes" confirms: a missing field, true or "YES" all reach Fail.
            if (!body.contains("confirm") || body["confirm"] != "yes")
                Fail(kExitDeclined, fmt::format("{}: not confirmed: send \"confirm\": \"yes\"", action));
        });
    };

    change(std::string(kControllerPath) + "/alarm/mute", false,
           [this, answer](const httplib::Request &req, httplib::Response &res, const Json &) {
               // The match points into the request's path; the string is a copy, so the job holds
               // nothing of the request.
               const std::string name = req.matches[1];
               answer(res, Do([name](Session &session) { return Answer{200, MuteAlarm(session, name)}; }));
           });
    change(std::string(kControllerPath) + R"(/disks/([0-9]+)/identify)", false,
           [this, answer](const httplib::Request &req, httplib::Response &res, const Json &body) {
               double seconds = 10;
               if (body.contains("seconds")) {
                   // The type is tested first because get<double> throws on a non-number. 0 is
                   // refused, 60 is accepted and 60.5 is refused.
                   if (!body["seconds"].is_number() || body["seconds"].get<double>() <= 0 ||
                       body["seconds"].get<double>() > kMostIdentifySeconds)
                       return SendError(res, 400, fmt::format("\"seconds\": a number above 0, at most {}",
                                                              kMostIdentifySeconds));
                   seconds = body["seconds"].get<double>();
               }
               // The controller path holds one group of its own, so the disk port is the second
               // match.
               const std::string name = req.matches[1], port = req.matches[2];
               answer(res, Do([name, port, seconds](Session &session) {
                          return Answer{200, IdentifyFor(session, name, {port}, seconds, IdentifySteps{})};
                      }));
           });
    change(std::string(kControllerPath) + "/spares", false,
           [this, answer](const httplib::Request &req, httplib::Response &res, const Json &body) {
               SpareArgs args;
               args.controller = req.matches[1];
               if (!PortTexts(body, "ports", &args.ports, res)) return;
               if (body.contains("volume")) {
                   if (!body["volume"].is_number_unsigned()) return SendError(res, 400, "\"volume\": a RAID port number");
                   args.volume = std::to_string(body["volume"].get<uint64_t>());
               }
               // The callback discards the text it is given, as the answer carries only the
               // result's JSON.
               answer(res, Do([args](Session &session) {
                          return Answer{200, ChangeSpares(session, args, [](const std::string &) {}).json};
                      }));
           });
    change(std::string(kControllerPath) + "/volumes", false,
           [this, answer](const httplib::Request &req, httplib::Response &res, const Json &body) {
               CreateArgs args;
               args.controller = req.matches[1];
               // Both "raid5" and a bare 5 are taken, the latter as the text "5"; the value itself
               // is not checked here.
               if (!body.contains("level") || !(body["level"].is_string() || body["level"].is_number_unsigned()))
                   return SendError(res, 400, "\"level\": raid0, raid1, span or raid5");
               args.level = body["level"].is_string() ? body["level"].get<std::string>()
                                                      : std::to_string(body["level"].get<uint64_t>());
               if (!PortTexts(body, "ports", &args.ports, res)) return;
               if (body.contains("name")) {
                   if (!body["name"].is_string()) return SendError(res, 400, "\"name\": a text");
                   args.name = body["name"].get<std::string>();
               }
               if (body.contains("mode")) {
                   if (!body["mode"].is_number_unsigned()) return SendError(res, 400, "\"mode\": 0 or 1");
                   args.mode = std::to_string(body["mode"].get<uint64_t>());
               }
               answer(res, Do([args](Session &session) { return Answer{201, CreateVolume(session, args).json}; }));
           });
    change(std::string(kControllerPath) + R"(/volumes/([0-9]+))", true,
           [this, answer, confirmed](const httplib::Request &req, httplib::Response &res, const Json &body) {
               DeleteArgs args;
               args.controller = req.matches[1];
               args.raidPorts = {req.matches[2]};
               // The job owns a copy of body, and confirmed is called on that copy, so the
               // reference inside the Confirmation stays valid until DeleteVolumes returns. A
               // missing confirmation therefore shows up inside the job, when DeleteVolumes asks
               // for it.
               answer(res, Do([args, body, confirmed](Session &session) {
                          return Answer{200, DeleteVolumes(session, args, confirmed(body)).json};
                      }));
           });
}

}  // namespace xqraid
