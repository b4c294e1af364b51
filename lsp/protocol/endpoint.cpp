/*
 * Takes one message body at a time and turns it into a handler call, an error answer or silence.
 * handle() checks the text, the JSON shape, the id and the method in that order, then looks the
 * method up in methods_, which must be filled by registration beforehand. The initialized_ and
 * shutdown_ flags decide which requests and notifications reach a handler, and a request handler's
 * exceptions become error answers. Everything sent goes out through send_.
 */
#include "protocol/endpoint.h"

#include <algorithm>

namespace korva::lsp {

namespace {

// How deep arrays and objects nest in a JSON text (outside strings).
std::size_t nesting(const std::string &body) {
    // Brackets inside strings are skipped, so {"a":[1,"[["]} gives 2. A closing bracket with
    // nothing open is ignored, since the unsigned depth would otherwise wrap around.
    std::size_t depth = 0, most = 0;
    bool in_string = false, escaped = false;
    for (char c : body) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            most = std::max(most, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return most;
}

// A body nested exactly 256 levels passes; 257 is refused.
constexpr std::size_t kMaxNesting = 256;

// Merges the capability fragment from into into, object by object.
void merge(json &into, const json &from) {
    // Only two objects under the same key are merged; any other clash, arrays included, is won by
    // from. Merging {"a":{"y":2}} into {"a":{"x":1}} gives {"a":{"x":1,"y":2}}.
    for (auto it = from.begin(); it != from.end(); ++it) {
        if (it.value().is_object() && into.contains(it.key()) && into[it.key()].is_object())
            merge(into[it.key()], it.value());
        else
            into[it.key()] = it.value();
    }
}

} // namespace

// A discarded value rather than null, because null is a valid result that must be sent.
const json Endpoint::kLater = json(json::value_t::discarded);

void Endpoint::add(const std::string &method, bool request, json capability,
                   std::function<json(const json &, const json &)> fn) {
    // Registering a name again replaces its earlier entry.
    methods_[method] = {request, std::move(capability), std::move(fn)};
}

json Endpoint::capabilities() const {
    json caps = json::object();
    // The map runs in order of method name, so on a clash the later name wins, whatever the order
    // of registration.
    for (const auto &m : methods_)
        if (m.second.capability.is_object()) merge(caps, m.second.capability);
    return caps;
}

void Endpoint::respond(const json &id, const json &result) {
    send_({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

void Endpoint::respond_error(const json &id, int code, const std::string &message) {
    send_({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void Endpoint::notify(const std::string &method, const json &params) {
    send_({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

void Endpoint::ask_client(const std::string &method, const json &params) {
    // The counter rises before use, so the first id is korva-lsp-1.
    json msg = {
        {"jsonrpc", "2.0"}, {"id", "korva-lsp-" + std::to_string(++asked_)}, {"method", method}};
    if (!params.is_null()) msg["params"] = params; // JSON-RPC: an object or an array, or none
    send_(msg);
}

void Endpoint::framing_error(const std::string &message) {
    respond_error(nullptr, kParseError, message);
}

void Endpoint::handle(const std::string &body) {
    // No message of the protocol nests deeply; a value nested thousands of
    // levels deep would cost a deep recursion to copy or compare.
    if (nesting(body) > kMaxNesting) {
        // The id is null because the body has not been parsed yet.
        respond_error(nullptr, kInvalidRequest,
                      "Invalid Request: arrays and objects nest deeper than " +
                          std::to_string(kMaxNesting) + " levels");
        return;
    }
    // With exceptions off, bad JSON comes back as a discarded value.
    json msg = json::parse(body, nullptr, false);
    if (msg.is_discarded())
        return respond_error(nullptr, kParseError, "Parse error: the body is not JSON");
    if (!msg.is_object())
        return respond_error(nullptr, kInvalidRequest,
                             "Invalid Request: a message is a JSON object");
    auto mit = msg.find("method");
    auto iit = msg.find("id");
    const bool has_id = iit != msg.end();
    // An explicit null id or a fraction such as 1.5 is refused, not treated as a notification.
    if (has_id && !iit->is_string() && !iit->is_number_integer())
        return respond_error(nullptr, kInvalidRequest,
                             "Invalid Request: the id must be a number or a string");
    const json id = has_id ? *iit : json();
    if (mit == msg.end()) {
        if (has_id && (msg.contains("result") || msg.contains("error")))
            return; // an answer to a request of the server's
        return respond_error(id, kInvalidRequest, "Invalid Request: no method");
    }
    if (!mit->is_string())
        return respond_error(id, kInvalidRequest, "Invalid Request: the method must be a string");
    const std::string method = mit->get<std::string>();
    // Static, so the reference below stays valid; absent or null params reach the handler as {}.
    static const json no_params = json::object();
    auto pit = msg.find("params");
    const json &params = pit != msg.end() && !pit->is_null() ? *pit : no_params;
    // Taken before the lifecycle checks, so it works in any state and gets no answer, even with an
    // id.
    if (method == "exit") {
        exited_ = true;
        return;
    }
    auto m = methods_.find(method);
    if (!has_id) {
        // Notifications get no answer: those before initialize or after
        // shutdown, unknown ones and malformed ones are dropped.
        if (!initialized_ || shutdown_ || m == methods_.end() || m->second.request) return;
        try {
            m->second.fn(params, nullptr);
        } catch (const std::exception &) {
        }
        return;
    }
    // Checked before the lookup, so an early unknown method gets kNotInitialized, not
    // kMethodNotFound.
    if (method != "initialize" && !initialized_)
        return respond_error(id, kNotInitialized, "Server not initialized");
    if (shutdown_)
        return respond_error(id, kInvalidRequest, "Invalid Request: the server is shutting down");
    if (method == "initialize" && initialized_)
        return respond_error(id, kInvalidRequest, "Invalid Request: initialize was sent before");
    if (m == methods_.end() || !m->second.request)
        return respond_error(id, kMethodNotFound, "Method not found: " + method);
    json result;
    try {
        if (!params.is_object() && !params.is_array())
            throw ProtocolError(kInvalidParams, "Invalid params: params must be an object");
        result = m->second.fn(params, id);
    } catch (const ProtocolError &e) {
        // The specific types come first: json::exception derives from std::exception, and the last
        // clause would otherwise report badly typed params as an internal error.
        return respond_error(id, e.code, e.what());
    } catch (const json::exception &e) {
        return respond_error(id, kInvalidParams, std::string("Invalid params: ") + e.what());
    } catch (const std::exception &e) {
        return respond_error(id, kInternalError, std::string("Internal error: ") + e.what());
    }
    // Reached only when the handler did not throw, so a failed initialize can be sent again.
    if (method == "initialize") initialized_ = true;
    if (method == "shutdown") shutdown_ = true;
    if (result.is_discarded()) return; // a deferred request answers later
    respond(id, result);
}

} // namespace korva::lsp
