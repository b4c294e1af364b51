// The protocol's messages as typed records, read with from_json (a field of
// the wrong type or a missing one throws ProtocolError: -32602) and written
// with to_json; and the one conversion between the features' byte spans and
// the protocol's positions (Positions, through text.h).
#ifndef KORVA_LSP_PROTOCOL_MESSAGES_H
#define KORVA_LSP_PROTOCOL_MESSAGES_H

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "text.h"

namespace korva::lsp {

using json = nlohmann::json;

// JSON-RPC's and the protocol's error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kNotInitialized = -32002;
constexpr int kRequestFailed = -32803;

// The one way a request fails: its code and message go back to the client.
struct ProtocolError : std::runtime_error {
    int code;
    ProtocolError(int c, const std::string &message) : std::runtime_error(message), code(c) {}
};

// --- positions -------------------------------------------------------------

struct Range {
    Position start, end;
};

// Byte offsets of one text and the client's positions, both ways.
class Positions {
  public:
    Positions(const Text &t, Encoding e) : t_(t), e_(e) {}
    Position at(std::size_t offset) const { return t_.position(offset, e_); }
    Range range(Span s) const { return {at(s.begin), at(s.end)}; }
    std::size_t offset(const Position &p) const { return t_.offset(p, e_); }
    Span span(const Range &r) const { return {offset(r.start), offset(r.end)}; }

  private:
    const Text &t_;
    Encoding e_;
};

void from_json(const json &j, Position &p);
void to_json(json &j, const Position &p);
void from_json(const json &j, Range &r);
void to_json(json &j, const Range &r);

// --- requests' and notifications' params -----------------------------------

struct DocumentParams { // {textDocument: {uri}}
    std::string uri;
};
struct PositionParams {
    std::string uri;
    Position position;
};
struct ReferenceParams : PositionParams {
    bool include_declaration = true;
};
struct RenameParams : PositionParams {
    std::string new_name;
};
struct RangeParams { // inlayHint, korva/measure, rangeFormatting
    std::string uri;
    Range range;
};
struct WorkspaceSymbolParams {
    std::string query;
};
struct DidOpenParams {
    std::string uri, text;
    long version = 0;
};
struct ContentChange {
    std::optional<Range> range; // none: the whole text
    std::string text;
};
struct DidChangeParams {
    std::string uri;
    std::optional<long> version;
    std::vector<ContentChange> changes;
};
struct InitializationOptions {
    std::optional<std::string> korva_path;
    std::optional<std::size_t> debounce_ms, run_timeout_ms; // as given: the server bounds them
    std::optional<std::size_t> mnemonic_column, operand_column, comment_column;
    std::map<std::string, bool> warnings;
};
struct InitializeParams {
    bool utf8 = false;                    // the client offers utf-8 positions
    bool show_document = false;           // the client shows a document the server names
    bool semantic_tokens_refresh = false; // the client takes workspace/semanticTokens/refresh
    InitializationOptions options;
};
struct CodeActionParams {
    std::string uri;
    Range range;
    std::vector<std::string> only; // context.only: the kinds asked for, or none
    struct Listed {                // context.diagnostics: the client's, by range and code
        Range range;
        std::string code;
    };
    std::vector<Listed> diagnostics;
};
struct ExecuteCommandParams {
    std::string command;
    json arguments = json::array();
};
struct NoParams {};

void from_json(const json &j, DocumentParams &p);
void from_json(const json &j, PositionParams &p);
void from_json(const json &j, ReferenceParams &p);
void from_json(const json &j, RenameParams &p);
void from_json(const json &j, RangeParams &p);
void from_json(const json &j, WorkspaceSymbolParams &p);
void from_json(const json &j, DidOpenParams &p);
void from_json(const json &j, DidChangeParams &p);
void from_json(const json &j, InitializeParams &p);
void from_json(const json &j, CodeActionParams &p);
void from_json(const json &j, ExecuteCommandParams &p);
void from_json(const json &j, NoParams &p);

// --- results and the server's notifications --------------------------------

struct Location {
    std::string uri;
    Range range;
};
struct Hover {
    std::string value; // plain text
    std::optional<Range> range;
};
struct DocumentHighlight {
    Range range;
    bool write; // the definition (3), else a read (2)
};
struct TextEdit {
    Range range;
    std::string new_text;
};
struct WorkspaceEdit {
    std::string uri;
    std::vector<TextEdit> edits;
};
struct PrepareRename {
    Range range;
    std::string placeholder;
};
struct DocumentSymbol {
    std::string name, detail;
    bool equ;
    Range range, selection;
};
struct SymbolInformation {
    std::string name;
    bool equ;
    Location location;
    std::string container;
};
struct CompletionItem {
    std::string label;
    int kind;           // the protocol's CompletionItemKind
    std::string detail; // "" for none
};
struct ParameterInformation {
    std::size_t from, to;
};
struct SignatureInformation {
    std::string label, documentation;
    std::vector<ParameterInformation> parameters;
};
struct SignatureHelp {
    std::vector<SignatureInformation> signatures;
    std::size_t active_signature, active_parameter;
};
struct CodeLens {
    Range range;
    std::string title;
    std::string command;      // the command behind it, "" for none
    json arguments = nullptr; // its arguments
};
struct InlayHint {
    Position position;
    std::string label;
};
struct MeasureResult {
    std::size_t bytes;
    long cycles;
    std::optional<unsigned> first_address, last_address;
};
struct ListingResult {
    std::string text;
    bool stale;
};
struct RelatedInformation {
    Location location;
    std::string message;
};
struct Diagnostic {
    Range range;
    int severity;
    std::string source, code, message; // code "" for none
    bool unnecessary = false;          // tag 1: editors dim the range
    std::vector<RelatedInformation> related;
};
struct CodeAction {
    std::string title;
    std::string kind; // "quickfix", "source.fixAll"
    std::vector<Diagnostic> diagnostics;
    bool preferred = false;
    WorkspaceEdit edit;
};
struct ShowDocument {
    std::string uri;
    bool take_focus = true;
};
struct PublishDiagnostics {
    std::string uri;
    std::optional<long> version;
    std::vector<Diagnostic> diagnostics;
};
struct ShowMessage {
    int type; // 1 error
    std::string message;
};

void to_json(json &j, const Location &v);
void to_json(json &j, const Hover &v);
void to_json(json &j, const DocumentHighlight &v);
void to_json(json &j, const TextEdit &v);
void to_json(json &j, const WorkspaceEdit &v);
void to_json(json &j, const PrepareRename &v);
void to_json(json &j, const DocumentSymbol &v);
void to_json(json &j, const SymbolInformation &v);
void to_json(json &j, const CompletionItem &v);
void to_json(json &j, const SignatureHelp &v);
void to_json(json &j, const CodeLens &v);
void to_json(json &j, const InlayHint &v);
void to_json(json &j, const MeasureResult &v);
void to_json(json &j, const ListingResult &v);
void to_json(json &j, const Diagnostic &v);
void to_json(json &j, const PublishDiagnostics &v);
void to_json(json &j, const ShowMessage &v);
void to_json(json &j, const CodeAction &v);
void to_json(json &j, const ShowDocument &v);

// --- semantic tokens, folding, selection and the call hierarchy ------------

struct SelectionRangeParams {
    std::string uri;
    std::vector<Position> positions;
};
struct CallHierarchyItem {
    std::string uri, name, detail;
    bool routine = true;  // data.routine: a label block, else an unresolved call
    std::size_t line = 0; // data.line: korva's line where it starts (0: unknown)
    Range range, selection;
};
struct CallsParams { // callHierarchy/incomingCalls and outgoingCalls
    std::string uri; // the item's
    CallHierarchyItem item;
};
struct SemanticTokens {
    std::vector<std::size_t> data; // five numbers a token, relative to the one before
};
struct FoldingRange {
    std::size_t start_line, end_line;
    bool comment;
};
struct SelectionRange {
    std::vector<Range> chain; // innermost first: each one's parent follows it
};
struct CallHierarchyCall {
    bool incoming; // {from, fromRanges}, else {to, fromRanges}
    CallHierarchyItem item;
    std::vector<Range> from;
};

void from_json(const json &j, SelectionRangeParams &p);
void from_json(const json &j, CallHierarchyItem &v);
void from_json(const json &j, CallsParams &p);
void to_json(json &j, const CallHierarchyItem &v);
void to_json(json &j, const SemanticTokens &v);
void to_json(json &j, const FoldingRange &v);
void to_json(json &j, const SelectionRange &v);
void to_json(json &j, const CallHierarchyCall &v);

} // namespace korva::lsp

#endif
