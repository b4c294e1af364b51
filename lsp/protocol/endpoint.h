// JSON-RPC over the framing, and the one table of the methods the server
// serves: each method is registered once, with its typed params and the
// capability it stands for, and initialize's capabilities are what the table
// holds. The lifecycle (initialize, shutdown, exit) and every error answer are
// here, on one path: a handler (or reading its params) throws ProtocolError,
// and the endpoint answers with its code and message.
#ifndef KORVA_LSP_PROTOCOL_ENDPOINT_H
#define KORVA_LSP_PROTOCOL_ENDPOINT_H

#include <functional>
#include <map>
#include <string>

#include "protocol/messages.h"

namespace korva::lsp {

class Endpoint {
  public:
    using Send = std::function<void(const json &message)>;
    explicit Endpoint(Send send) : send_(std::move(send)) {}

    // Registers a request; capability is merged into initialize's
    // capabilities (null: none).
    template <class P, class F> void request(const std::string &method, json capability, F fn) {
        add(method, true, std::move(capability),
            [fn](const json &params, const json &) -> json { return fn(params.get<P>()); });
    }
    // Registers a request whose answer may come later: fn gets the params and
    // the request's id, and returns the answer, or kLater when it answers the
    // id later through answer().
    template <class P, class F> void deferred(const std::string &method, json capability, F fn) {
        add(method, true, std::move(capability),
            [fn](const json &params, const json &id) -> json { return fn(params.get<P>(), id); });
    }
    template <class P, class F>
    void notification(const std::string &method, json capability, F fn) {
        add(method, false, std::move(capability), [fn](const json &params, const json &) -> json {
            fn(params.get<P>());
            return nullptr;
        });
    }
    // What a deferred request's handler returns when it answers later.
    static const json kLater;
    // The answer to a deferred request.
    void answer(const json &id, const json &result) { respond(id, result); }

    // The capabilities of every registered method, merged.
    json capabilities() const;

    // One message's body, as the framing gives it.
    void handle(const std::string &body);
    // A framing error: answered with -32700 and id null.
    void framing_error(const std::string &message);
    void notify(const std::string &method, const json &params);
    // A request of the server's to the client (params null: none); its
    // answer is dropped.
    void ask_client(const std::string &method, const json &params = nullptr);

    bool initialized() const { return initialized_; }
    bool shut_down() const { return shutdown_; }
    bool exited() const { return exited_; }

  private:
    struct Method {
        bool request;
        json capability;
        std::function<json(const json &, const json &)> fn; // params, id
    };
    void add(const std::string &method, bool request, json capability,
             std::function<json(const json &, const json &)> fn);
    void respond(const json &id, const json &result);
    void respond_error(const json &id, int code, const std::string &message);
    Send send_;
    std::map<std::string, Method> methods_;
    bool initialized_ = false, shutdown_ = false, exited_ = false;
    long asked_ = 0; // the server's requests so far
};

} // namespace korva::lsp

#endif
