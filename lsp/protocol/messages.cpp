/*
 * Converts between JSON values and the typed records of messages.h. Readers pull their fields
 * through the helpers at the top, which check a value's shape before using it and throw
 * ProtocolError with kInvalidParams, naming the key at fault; nested records are read with
 * get<T>(), which finds their from_json here. Many absent optional fields leave the record's
 * default in place, so a reader expects a freshly constructed record, and one that throws may
 * leave it half filled. Writers assign the fixed fields as one object, then add the optional ones
 * that have a value.
 */
#include "protocol/messages.h"

namespace korva::lsp {

namespace {

// Being noreturn, it lets callers use a value right after its check: in member(), *it is reached
// only when the key was found.
[[noreturn]] void invalid(const std::string &what) {
    throw ProtocolError(kInvalidParams, "Invalid params: " + what);
}

// The reference points into o, so it holds only while o lives unchanged. The object test comes
// first because find() on a non-object just gives end(), which would be reported as a missing key.
const json &member(const json &o, const char *key) {
    if (!o.is_object()) invalid(std::string("expected an object holding '") + key + "'");
    auto it = o.find(key);
    if (it == o.end()) invalid(std::string("missing '") + key + "'");
    return *it;
}

// nullptr means that the key is absent. A key holding null gives a pointer to that null, which the
// caller's own type check then accepts or refuses: "context": null is refused as not an object.
const json *optional_member(const json &o, const char *key) {
    if (!o.is_object()) invalid(std::string("expected an object holding '") + key + "'");
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

// v is the value already looked up; key serves the message only.
std::string string_of(const json &v, const char *key) {
    if (!v.is_string()) invalid(std::string("'") + key + "' must be a string");
    return v.get<std::string>();
}

// Takes 0 and up; refuses -1 and 2.5, and 2.0 as well, since the library holds that as a float.
std::size_t count_of(const json &v, const char *key) {
    // The sign is tested only on a value held as signed. An unsigned one beyond long long's range
    // would turn negative in that get and be refused by mistake.
    if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<long long>() < 0))
        invalid(std::string("'") + key + "' must be a non-negative integer");
    return static_cast<std::size_t>(v.get<unsigned long long>());
}

std::string uri_of(const json &j) {
    return string_of(member(member(j, "textDocument"), "uri"), "uri");
}

} // namespace

// Only type and sign are checked. The document's text is not at hand, so a position beyond its end
// passes.
void from_json(const json &j, Position &p) {
    p.line = count_of(member(j, "line"), "line");
    p.character = count_of(member(j, "character"), "character");
}

void to_json(json &j, const Position &p) {
    j = {{"line", p.line}, {"character", p.character}};
}

// The two ends are not compared with each other here.
void from_json(const json &j, Range &r) {
    r.start = member(j, "start").get<Position>();
    r.end = member(j, "end").get<Position>();
}

void to_json(json &j, const Range &r) {
    j = {{"start", r.start}, {"end", r.end}};
}

void from_json(const json &j, DocumentParams &p) {
    p.uri = uri_of(j);
}

void from_json(const json &j, PositionParams &p) {
    // Read before the uri, so params lacking both are refused with the message about 'position'.
    p.position = member(j, "position").get<Position>();
    p.uri = uri_of(j);
}

void from_json(const json &j, ReferenceParams &p) {
    // The cast picks the PositionParams overload; passing p as it is would call this function
    // again without end.
    from_json(j, static_cast<PositionParams &>(p));
    // Without a context, or without the flag in it, include_declaration keeps its default, true.
    // Either one with a wrong type is an error, not a default.
    if (const json *c = optional_member(j, "context")) {
        if (!c->is_object()) invalid("'context' must be an object");
        if (const json *d = optional_member(*c, "includeDeclaration")) {
            if (!d->is_boolean()) invalid("'includeDeclaration' must be true or false");
            p.include_declaration = d->get<bool>();
        }
    }
}

void from_json(const json &j, RenameParams &p) {
    from_json(j, static_cast<PositionParams &>(p));
    // Any string passes, the empty one too; whether it can serve as a name is not decided here.
    p.new_name = string_of(member(j, "newName"), "newName");
}

void from_json(const json &j, RangeParams &p) {
    p.range = member(j, "range").get<Range>();
    p.uri = uri_of(j);
}

void from_json(const json &j, WorkspaceSymbolParams &p) {
    p.query = string_of(member(j, "query"), "query");
}

void from_json(const json &j, DidOpenParams &p) {
    const json &td = member(j, "textDocument");
    p.uri = string_of(member(td, "uri"), "uri");
    p.text = string_of(member(td, "text"), "text");
    const json *v = optional_member(td, "version");
    // The version is read leniently, unlike uri and text: missing, null or not an integer, it
    // becomes 0 and the document still opens.
    p.version = v && v->is_number_integer() ? v->get<long>() : 0;
}

void from_json(const json &j, DidChangeParams &p) {
    const json &td = member(j, "textDocument");
    p.uri = string_of(member(td, "uri"), "uri");
    const json *v = optional_member(td, "version");
    // Otherwise p.version stays empty, which keeps "no version" apart from version 0.
    if (v && v->is_number_integer()) p.version = v->get<long>();
    const json &changes = member(j, "contentChanges");
    if (!changes.is_array()) invalid("'contentChanges' must be an array");
    p.changes.clear();
    // The array's order is kept, and it matters: in the protocol each change applies to the text
    // the one before it left.
    for (const json &c : changes) {
        ContentChange ch;
        ch.text = string_of(member(c, "text"), "text");
        // member() above has proved c an object. contains() must come first, as operator[] on a
        // const object needs the key to exist. A range of null counts as present and is refused by
        // Range's reader.
        if (c.contains("range")) ch.range = c["range"].get<Range>();
        p.changes.push_back(std::move(ch));
    }
}

// Works in two manners: a capability that is missing or of the wrong shape merely counts as not
// offered, while a wrong type in initializationOptions fails the request.
void from_json(const json &j, InitializeParams &p) {
    if (!j.is_object()) invalid("initialize takes an object");
    auto caps = j.find("capabilities");
    if (caps != j.end() && caps->is_object()) {
        auto win = caps->find("window");
        if (win != caps->end() && win->is_object()) {
            auto sd = win->find("showDocument");
            if (sd != win->end() && sd->is_object()) {
                auto sup = sd->find("support");
                // True only for a JSON true; a support of 1 or "true" counts as false.
                p.show_document = sup != sd->end() && sup->is_boolean() && sup->get<bool>();
            }
        }
        auto gen = caps->find("general");
        if (gen != caps->end() && gen->is_object()) {
            // The client's order of preference is not looked at: ["utf-16", "utf-8"] sets utf8
            // just as ["utf-8"] does.
            auto enc = gen->find("positionEncodings");
            if (enc != gen->end() && enc->is_array())
                for (const json &e : *enc)
                    if (e.is_string() && e.get<std::string>() == "utf-8") p.utf8 = true;
        }
    }
    if (caps != j.end() && caps->is_object()) {
        // The const operator[] adds no missing key, so each step down is guarded by contains(),
        // and a null pointer carries "not there" on to the last test.
        const json *ws = caps->contains("workspace") ? &(*caps)["workspace"] : nullptr;
        const json *tok = ws && ws->is_object() && ws->contains("semanticTokens")
                              ? &(*ws)["semanticTokens"]
                              : nullptr;
        if (tok && tok->is_object() && tok->contains("refreshSupport")) {
            const json &r = (*tok)["refreshSupport"];
            p.semantic_tokens_refresh = r.is_boolean() && r.get<bool>();
        }
    }
    auto io = j.find("initializationOptions");
    // Null counts as no options. Returning here leaves the optionals empty and the warnings map
    // without entries.
    if (io == j.end() || io->is_null()) return;
    if (!io->is_object()) invalid("'initializationOptions' must be an object");
    InitializationOptions &o = p.options;
    // An absent key leaves its optional empty, so the server can tell "not given" from 0 or "". A
    // key given as null is refused by string_of or count_of, here and below.
    if (const json *k = optional_member(*io, "korvaPath"))
        o.korva_path = string_of(*k, "korvaPath");
    if (const json *d = optional_member(*io, "debounceMs"))
        o.debounce_ms = count_of(*d, "debounceMs");
    if (const json *t = optional_member(*io, "runTimeoutMs"))
        o.run_timeout_ms = count_of(*t, "runTimeoutMs");
    if (const json *f = optional_member(*io, "format")) {
        if (!f->is_object()) invalid("'format' must be an object");
        if (const json *c = optional_member(*f, "mnemonicColumn"))
            o.mnemonic_column = count_of(*c, "mnemonicColumn");
        if (const json *c = optional_member(*f, "operandColumn"))
            o.operand_column = count_of(*c, "operandColumn");
        if (const json *c = optional_member(*f, "commentColumn"))
            o.comment_column = count_of(*c, "commentColumn");
    }
    if (const json *w = optional_member(*io, "warnings")) {
        if (!w->is_object()) invalid("'warnings' must be an object");
        // The names are not checked against a list: each key with a boolean goes into the map, and
        // the first value of another type ends the reading.
        for (auto it = w->begin(); it != w->end(); ++it) {
            if (!it.value().is_boolean())
                invalid("warnings." + it.key() + " must be true or false");
            o.warnings[it.key()] = it.value().get<bool>();
        }
    }
}

void from_json(const json &j, CodeActionParams &p) {
    p.range = member(j, "range").get<Range>();
    p.uri = uri_of(j);
    p.only.clear();
    // Without a context both lists gain nothing; an absent "only" and an empty one look the same
    // to the caller.
    if (const json *c = optional_member(j, "context")) {
        if (!c->is_object()) invalid("'context' must be an object");
        if (const json *o = optional_member(*c, "only")) {
            if (!o->is_array()) invalid("'only' must be an array");
            for (const json &k : *o)
                p.only.push_back(string_of(k, "only"));
        }
        if (const json *ds = optional_member(*c, "diagnostics")) {
            if (!ds->is_array()) invalid("'diagnostics' must be an array");
            for (const json &d : *ds) {
                CodeActionParams::Listed l;
                l.range = member(d, "range").get<Range>();
                // A string is taken bare, since dump() would put quotes round it; other values
                // become their JSON text, so the number 7 gives "7".
                if (const json *code = optional_member(d, "code"))
                    l.code = code->is_string() ? code->get<std::string>() : code->dump();
                p.diagnostics.push_back(std::move(l));
            }
        }
    }
}

void from_json(const json &j, ExecuteCommandParams &p) {
    p.command = string_of(member(j, "command"), "command");
    if (const json *a = optional_member(j, "arguments")) {
        // Null is taken as no arguments and stored as an empty array, so p.arguments is an array
        // whichever way it came.
        if (!a->is_array() && !a->is_null()) invalid("'arguments' must be an array");
        p.arguments = a->is_array() ? *a : json::array();
    }
}

// Leaves the JSON unread, so null, an empty object or unexpected fields are all accepted.
void from_json(const json &, NoParams &) {}

void to_json(json &j, const Location &v) {
    j = {{"uri", v.uri}, {"range", v.range}};
}

void to_json(json &j, const Hover &v) {
    // The library reads a braced list of string-and-value pairs as an object, so contents becomes
    // an object and not an array.
    j = {{"contents", {{"kind", "plaintext"}, {"value", v.value}}}};
    if (v.range) j["range"] = *v.range;
}

void to_json(json &j, const DocumentHighlight &v) {
    j = {{"range", v.range}, {"kind", v.write ? 3 : 2}};
}

void to_json(json &j, const TextEdit &v) {
    j = {{"range", v.range}, {"newText", v.new_text}};
}

void to_json(json &j, const WorkspaceEdit &v) {
    // The uri is a key here, not a value: {"changes": {uri: [edits]}}. One record therefore edits
    // one document.
    j = {{"changes", {{v.uri, v.edits}}}};
}

void to_json(json &j, const PrepareRename &v) {
    j = {{"range", v.range}, {"placeholder", v.placeholder}};
}

// Of the protocol's SymbolKind numbers, 14 is Constant and 12 Function. SymbolInformation below
// uses the same pair.
void to_json(json &j, const DocumentSymbol &v) {
    j = {{"name", v.name},
         {"detail", v.detail},
         {"kind", v.equ ? 14 : 12},
         {"range", v.range},
         {"selectionRange", v.selection}};
}

void to_json(json &j, const SymbolInformation &v) {
    j = {{"name", v.name},
         {"kind", v.equ ? 14 : 12},
         {"location", v.location},
         {"containerName", v.container}};
}

void to_json(json &j, const CompletionItem &v) {
    j = {{"label", v.label}, {"kind", v.kind}};
    if (!v.detail.empty()) j["detail"] = v.detail;
}

// A parameter's label goes out as a pair of offsets into its signature's label, the end exclusive:
// in "f a,b" the pair [2, 3] marks "a".
void to_json(json &j, const SignatureHelp &v) {
    // Begun as an array, so that no signatures are sent as [] and not as null; ps below likewise.
    json sigs = json::array();
    for (const SignatureInformation &s : v.signatures) {
        json ps = json::array();
        for (const ParameterInformation &p : s.parameters)
            ps.push_back({{"label", json::array({p.from, p.to})}});
        sigs.push_back(
            {{"label", s.label}, {"documentation", s.documentation}, {"parameters", ps}});
    }
    j = {{"signatures", sigs},
         {"activeSignature", v.active_signature},
         {"activeParameter", v.active_parameter}};
}

void to_json(json &j, const CodeLens &v) {
    json c = {{"title", v.title}, {"command", v.command}};
    // Null means no arguments and leaves the field out; an empty array would be sent. The command
    // itself is written even when it is "".
    if (!v.arguments.is_null()) c["arguments"] = v.arguments;
    j = {{"range", v.range}, {"command", c}};
}

// paddingRight asks the editor for a gap between the label and the code after it.
void to_json(json &j, const InlayHint &v) {
    j = {{"position", v.position}, {"label", v.label}, {"paddingRight", true}};
}

// An address that is not set is sent as null, not left out, so the four fields are always there.
// Both arms are wrapped in json to give the conditional one type.
void to_json(json &j, const MeasureResult &v) {
    j = {{"bytes", v.bytes},
         {"cycles", v.cycles},
         {"firstAddress", v.first_address ? json(*v.first_address) : json(nullptr)},
         {"lastAddress", v.last_address ? json(*v.last_address) : json(nullptr)}};
}

void to_json(json &j, const ListingResult &v) {
    j = {{"text", v.text}, {"stale", v.stale}};
}

void to_json(json &j, const Diagnostic &v) {
    j = {{"range", v.range}, {"severity", v.severity}, {"source", v.source}};
    if (!v.code.empty()) j["code"] = v.code;
    j["message"] = v.message;
    if (v.unnecessary) j["tags"] = json::array({1});
    // Left out when empty, as code and tags are when they have nothing to say.
    if (!v.related.empty()) {
        json r = json::array();
        for (const RelatedInformation &x : v.related)
            r.push_back({{"location", x.location}, {"message", x.message}});
        j["relatedInformation"] = r;
    }
}

void to_json(json &j, const CodeAction &v) {
    j = {{"title", v.title}, {"kind", v.kind}, {"diagnostics", v.diagnostics}};
    if (v.preferred) j["isPreferred"] = true;
    j["edit"] = v.edit;
}

void to_json(json &j, const ShowDocument &v) {
    j = {{"uri", v.uri}, {"takeFocus", v.take_focus}};
}

void to_json(json &j, const PublishDiagnostics &v) {
    j = {{"uri", v.uri}};
    if (v.version) j["version"] = *v.version;
    // An empty list is still sent, as []: that is how the protocol clears what the client shows
    // for this uri.
    j["diagnostics"] = v.diagnostics;
}

void to_json(json &j, const ShowMessage &v) {
    j = {{"type", v.type}, {"message", v.message}};
}

// --- semantic tokens, folding, selection and the call hierarchy ------------

void from_json(const json &j, SelectionRangeParams &p) {
    p.uri = uri_of(j);
    const json &ps = member(j, "positions");
    if (!ps.is_array()) invalid("'positions' must be an array");
    p.positions.clear();
    for (const json &x : ps)
        p.positions.push_back(x.get<Position>());
}

// Takes back an item that to_json below wrote and the client returns. Kind and detail are not
// read: what the item stands for comes from data.
void from_json(const json &j, CallHierarchyItem &v) {
    v.uri = string_of(member(j, "uri"), "uri");
    v.name = string_of(member(j, "name"), "name");
    v.range = member(j, "range").get<Range>();
    v.selection = member(j, "selectionRange").get<Range>();
    if (const json *d = optional_member(j, "data"); d && d->is_object()) {
        if (const json *r = optional_member(*d, "routine"); r && r->is_boolean())
            v.routine = r->get<bool>();
        if (const json *l = optional_member(*d, "line"); l && l->is_number_unsigned())
            v.line = l->get<std::size_t>();
    }
}

void from_json(const json &j, CallsParams &p) {
    p.item = member(j, "item").get<CallHierarchyItem>();
    // Copied up so that the params carry the uri in the same place as the other document requests.
    p.uri = p.item.uri;
}

// routine and line travel in data, which the protocol has the client hand back unchanged with the
// next request.
void to_json(json &j, const CallHierarchyItem &v) {
    j = {{"name", v.name},
         {"kind", v.routine ? 12 : 21}, // Function; Null for a call whose target is unknown
         {"uri", v.uri},
         {"range", v.range},
         {"selectionRange", v.selection},
         {"data", {{"routine", v.routine}, {"line", v.line}}}};
    if (!v.detail.empty()) j["detail"] = v.detail;
}

void to_json(json &j, const SemanticTokens &v) {
    j = {{"data", v.data}};
}

void to_json(json &j, const FoldingRange &v) {
    j = {{"startLine", v.start_line}, {"endLine", v.end_line}};
    if (v.comment) j["kind"] = "comment";
}

// Builds the nesting from the outside in, as each range holds its parent. For a chain A, B, C it
// makes C, then B with parent C, then A with parent B, and A is the result. An empty chain gives
// null.
void to_json(json &j, const SelectionRange &v) {
    j = json(nullptr);
    for (auto it = v.chain.rbegin(); it != v.chain.rend(); ++it) {
        json r = {{"range", *it}};
        // j is null only on the first turn, so the outermost range gets no parent. The move must
        // come before j is assigned anew.
        if (!j.is_null()) r["parent"] = std::move(j);
        j = std::move(r);
    }
}

void to_json(json &j, const CallHierarchyCall &v) {
    j = {{v.incoming ? "from" : "to", v.item}, {"fromRanges", v.from}};
}

} // namespace korva::lsp
