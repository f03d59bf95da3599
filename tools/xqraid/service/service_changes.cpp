// The routes of the route table on the server, and the service's changes: each needs --allow-changes
// and the token, and runs on the worker as the tool's command of the same name, answering with what
// that command prints with --json.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "changes.h"
#include "route_table.h"
#include "service_http.h"

namespace xqraid {

namespace {

// The longest an identify from the page may light the LEDs.
constexpr double kMostIdentifySeconds = 60;

std::string LowerText(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether the media type is JSON, whatever its case and parameters ("application/json; charset=utf-8").
bool IsJson(const std::string &type) {
    std::string media = LowerText(type.substr(0, type.find(';')));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.pop_back();
    return media == "application/json";
}

// The body of a change as a JSON object; no body is an empty object. The body is read only from a
// request whose type is JSON, and never past the route's limit (most bytes), in whatever framing it comes.
bool BodyObject(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader *reader, size_t most,
                Json *body) {
    std::string text;
    if (HasBody(req)) {
        if (!IsJson(req.get_header_value("Content-Type"))) {
            ServiceServer::CloseAfterAnswer(res);
            SendError(res, 415, "a change's body is JSON (Content-Type: application/json)");
            return false;
        }
        bool over = false;
        const bool read = !reader || (*reader)([&](const char *data, size_t length) {
            if (text.size() + length > most) return !(over = true);
            text.append(data, length);
            return true;
        });
        if (!reader) text = req.body;
        if (over || !read) {
            ServiceServer::CloseAfterAnswer(res);
            if (over)
                SendError(res, 413, fmt::format("the body is larger than {} bytes", most));
            else
                SendError(res, 400, "the body did not arrive whole");
            return false;
        }
    }
    if (text.empty()) {
        *body = Json::object();
        return true;
    }
    *body = Json::parse(text, nullptr, false);
    if (body->is_discarded() || !body->is_object()) {
        SendError(res, 400, "the body is not a JSON object");
        return false;
    }
    return true;
}

// Refuses a body with keys the change does not take, naming them, so that a misspelt field is not
// silently left out of a change.
bool OnlyKeys(const Json &body, const std::vector<std::string> &keys, httplib::Response &res) {
    std::vector<std::string> unknown;
    for (const auto &item : body.items())
        if (std::find(keys.begin(), keys.end(), item.key()) == keys.end()) unknown.push_back("\"" + item.key() + "\"");
    if (unknown.empty()) return true;
    std::vector<std::string> known;
    for (const std::string &key : keys) known.push_back("\"" + key + "\"");
    SendError(
        res, 400,
        fmt::format("unknown key{} {}: this change takes {}", unknown.size() == 1 ? "" : "s", fmt::join(unknown, ", "),
                    known.empty() ? "no keys" : fmt::format("{}", fmt::join(known, ", "))));
    return false;
}

// Port numbers of a body's array as the tool's arguments take them.
bool PortTexts(const Json &body, const char *key, std::vector<std::string> *texts, httplib::Response &res) {
    if (!body.contains(key) || !body[key].is_array() || body[key].empty()) {
        SendError(res, 400, fmt::format("\"{}\": give an array of disk port numbers", key));
        return false;
    }
    for (const Json &port : body[key]) {
        if (!port.is_number_unsigned()) {
            SendError(res, 400, fmt::format("\"{}\": give an array of disk port numbers", key));
            return false;
        }
        texts->push_back(std::to_string(port.get<uint64_t>()));
    }
    return true;
}

}  // namespace

void Service::AddRoute(const ServiceRoute &route) {
    const std::string pattern = RoutePattern(route);
    ServiceServer &server = m_Http->server;
    if (!route.change) {
        server.Get(pattern, [this, &route](const httplib::Request &req, httplib::Response &res) {
            route.handler(*this, req, res, Json::object());
        });
        return;
    }
    // A change is refused before a byte of its body is read when the service does not allow changes or
    // the token is not the service's (a header no other site can make a browser send): no one else's
    // request costs more than its headers.
    auto guarded = [this, &route](const httplib::Request &req, httplib::Response &res,
                                  const httplib::ContentReader *reader) {
        auto refuse = [&req, &res](int status, const std::string &message) {
            if (HasBody(req)) ServiceServer::CloseAfterAnswer(res);
            SendError(res, status, message);
        };
        if ((route.needs & kNeedsChangesAllowed) && !m_Options.allowChanges)
            return refuse(403, "changes are not allowed: the service was started without --allow-changes");
        const std::string authorization = req.get_header_value("Authorization");
        const std::string kBearer = "Bearer ";
        if ((route.needs & kNeedsToken) &&
            (authorization.rfind(kBearer, 0) != 0 || !TokenMatches(authorization.substr(kBearer.size()))))
            return refuse(403, "a change needs the service's token (Authorization: Bearer TOKEN)");
        Json body;
        if (!BodyObject(req, res, reader, route.bodyBytes, &body) || !OnlyKeys(body, route.keys, res)) return;
        route.handler(*this, req, res, body);
    };
    // With its body read by the handler, bounded (a POST, a DELETE with a body); a DELETE without one
    // comes to the plain handler.
    auto streamed = [guarded](const httplib::Request &req, httplib::Response &res,
                              const httplib::ContentReader &reader) { guarded(req, res, &reader); };
    auto plain = [guarded](const httplib::Request &req, httplib::Response &res) { guarded(req, res, nullptr); };
    if (std::string(route.method) == "DELETE") {
        server.Delete(pattern, streamed);
        server.Delete(pattern, plain);
    } else {
        server.Post(pattern, streamed);
    }
}

void Service::RefuseOtherChanges() {
    // Any other path's body is never read: its answer is the 404 it would get anyway.
    auto nowhere = [](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &) {
        if (HasBody(req)) ServiceServer::CloseAfterAnswer(res);
        SendError(res, 404, fmt::format("no such page: {}", req.path));
    };
    m_Http->server.Post(".*", nowhere);
    m_Http->server.Delete(".*", nowhere);
}

// ---- The changes: each runs on the worker as the tool's command of the same name -----------------
namespace routes {

namespace {

void Answered(httplib::Response &res, const Answer &result) { SendJson(res, result.status, result.body); }

// What the tool asks a person to type before a destructive command.
Confirmation Confirmed(const Json &body) {
    return Confirmation([body](const std::string &action) {
        if (!body.contains("confirm") || body["confirm"] != "yes")
            Fail(kExitDeclined, fmt::format("{}: not confirmed: send \"confirm\": \"yes\"", action));
    });
}

}  // namespace

void AlarmMute(Service &service, const httplib::Request &req, httplib::Response &res, const Json &) {
    const std::string name = req.matches[1];
    Answered(res, service.Do([name](Session &session) { return Answer{200, MuteAlarm(session, name)}; }));
}

void Identify(Service &service, const httplib::Request &req, httplib::Response &res, const Json &body) {
    double seconds = 10;
    if (body.contains("seconds")) {
        if (!body["seconds"].is_number() || body["seconds"].get<double>() <= 0 ||
            body["seconds"].get<double>() > kMostIdentifySeconds)
            return SendError(res, 400, fmt::format("\"seconds\": a number above 0, at most {}", kMostIdentifySeconds));
        seconds = body["seconds"].get<double>();
    }
    const std::string name = req.matches[1], port = req.matches[2];
    Answered(res, service.Do([name, port, seconds](Session &session) {
        return Answer{200, IdentifyFor(session, name, {port}, seconds, IdentifySteps{})};
    }));
}

void AddSpares(Service &service, const httplib::Request &req, httplib::Response &res, const Json &body) {
    SpareArgs args;
    args.controller = req.matches[1];
    if (!PortTexts(body, "ports", &args.ports, res)) return;
    if (body.contains("volume")) {
        if (!body["volume"].is_number_unsigned()) return SendError(res, 400, "\"volume\": a RAID port number");
        args.volume = std::to_string(body["volume"].get<uint64_t>());
    }
    Answered(res, service.Do([args](Session &session) {
        return Answer{200, ChangeSpares(session, args, [](const std::string &) {}).json};
    }));
}

void CreateVolume(Service &service, const httplib::Request &req, httplib::Response &res, const Json &body) {
    CreateArgs args;
    args.controller = req.matches[1];
    if (!body.contains("level") || !(body["level"].is_string() || body["level"].is_number_unsigned()))
        return SendError(res, 400, "\"level\": raid0, raid1, span or raid5");
    args.level =
        body["level"].is_string() ? body["level"].get<std::string>() : std::to_string(body["level"].get<uint64_t>());
    if (!PortTexts(body, "ports", &args.ports, res)) return;
    if (body.contains("name")) {
        if (!body["name"].is_string()) return SendError(res, 400, "\"name\": a text");
        args.name = body["name"].get<std::string>();
    }
    if (body.contains("mode")) {
        if (!body["mode"].is_number_unsigned()) return SendError(res, 400, "\"mode\": 0 or 1");
        args.mode = std::to_string(body["mode"].get<uint64_t>());
    }
    Answered(res, service.Do([args](Session &session) {
        return Answer{201, xqraid::CreateVolume(session, args).json};
    }));
}

void DeleteVolume(Service &service, const httplib::Request &req, httplib::Response &res, const Json &body) {
    DeleteArgs args;
    args.controller = req.matches[1];
    args.raidPorts = {req.matches[2]};
    Answered(res, service.Do([args, body](Session &session) {
        return Answer{200, DeleteVolumes(session, args, Confirmed(body)).json};
    }));
}

}  // namespace routes

}  // namespace xqraid
