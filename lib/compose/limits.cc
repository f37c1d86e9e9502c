/*
 * Walks the document once with libyaml's event parser, keeping no tree, and refuses it at the
 * first limit it breaks: total byte size, nesting depth, scalar length, node count with aliases
 * expanded, or more than one document. Parser and Event own the libyaml handles and free them when
 * destroyed, and Event frees the previous event before it parses the next. CheckLimits hands each
 * event to Counter. Counter keeps a stack of open collections with the nodes counted under each,
 * and records an anchor's size only once its node closes, so an alias adds that whole size to the
 * running total. An alias naming no complete anchor is refused, which rules out cycles.
 */
#include "lib/compose/limits.h"

#include <fmt/format.h>
#include <yaml.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace skyvane::compose {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view document) {
    // ok_ guards the destructor, so yaml_parser_delete runs only on a parser that initialized.
    ok_ = yaml_parser_initialize(&parser_) == 1;
    if (ok_) {
      // libyaml reads these bytes in place, so the document's storage must outlive the parser.
      yaml_parser_set_input_string(
          &parser_, reinterpret_cast<const unsigned char*>(document.data()), document.size());
    }
  }
  ~Parser() {
    if (ok_) yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  bool Ok() const { return ok_; }
  yaml_parser_t* Get() { return &parser_; }

 private:
  yaml_parser_t parser_{};
  bool ok_ = false;
};

class Event {
 public:
  Event() = default;
  ~Event() {
    if (filled_) yaml_event_delete(&event_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // The next event; false on a syntax error.
  bool Next(Parser& parser) {
    // Only one event is alive at a time. filled_ stays false after a failed parse, so the
    // destructor never deletes an event that libyaml did not fill.
    if (filled_) yaml_event_delete(&event_);
    filled_ = yaml_parser_parse(parser.Get(), &event_) == 1;
    return filled_;
  }
  const yaml_event_t& Get() const { return event_; }

 private:
  yaml_event_t event_{};
  bool filled_ = false;
};

LoadError at(const yaml_mark_t& mark, ErrorKind kind, std::string message) {
  return LoadError::At(static_cast<int>(mark.line) + 1, static_cast<int>(mark.column) + 1,
                       std::move(message), kind);
}

LoadError syntaxError(const yaml_parser_t& parser) {
  std::string message = parser.problem != nullptr ? parser.problem : "invalid YAML";
  // When libyaml gives a context, it goes before the problem text, and the position is the
  // problem's mark.
  if (parser.context != nullptr) message = fmt::format("{} {}", parser.context, message);
  return at(parser.problem_mark, ErrorKind::InvalidInput, "YAML: " + message);
}

std::string anchorName(const yaml_char_t* anchor) {
  return anchor == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(anchor));
}

// Counts nodes as if every alias were replaced by a copy of its anchor's node.
class Counter {
 public:
  explicit Counter(const Limits& limits) : limits_(limits) {}

  std::optional<LoadError> Scalar(const yaml_event_t& e) {
    if (e.data.scalar.length > limits_.maxScalarBytes) {
      return at(e.start_mark, ErrorKind::TooLarge,
                fmt::format("a value is longer than {} bytes", limits_.maxScalarBytes));
    }
    // A scalar's anchor is complete at once and stands for one node.
    if (e.data.scalar.anchor != nullptr) anchors_[anchorName(e.data.scalar.anchor)] = 1;
    return add(e.start_mark, 1);
  }

  std::optional<LoadError> Open(const yaml_event_t& e, const yaml_char_t* anchor) {
    // open_ holds one frame per collection still open. With maxDepth 2, a third nested collection
    // is refused before it is pushed.
    if (open_.size() >= static_cast<std::size_t>(limits_.maxDepth)) {
      return at(e.start_mark, ErrorKind::TooLarge,
                fmt::format("the document nests deeper than {} levels", limits_.maxDepth));
    }
    std::string name = anchorName(anchor);
    // An alias inside its own anchor's node would make the tree a cycle.
    if (!name.empty()) anchors_.erase(name);
    // The frame is pushed before add, so the collection counts itself in its own frame: `&a [x,
    // y]` ends with nodes 3, one for the sequence and one per scalar.
    open_.push_back(Frame{std::move(name), 0});
    return add(e.start_mark, 1);
  }

  void Close() {
    // This relies on libyaml's balanced start and end events, so open_ is not empty here. The
    // closed frame's count passes to its parent, and only now does the anchor become visible to
    // aliases.
    Frame frame = std::move(open_.back());
    open_.pop_back();
    if (!open_.empty()) open_.back().nodes += frame.nodes;
    if (!frame.anchor.empty()) anchors_[frame.anchor] = frame.nodes;
  }

  std::optional<LoadError> Alias(const yaml_event_t& e) {
    auto it = anchors_.find(anchorName(e.data.alias.anchor));
    if (it == anchors_.end()) {
      return at(e.start_mark, ErrorKind::InvalidInput,
                fmt::format("the alias *{} names no complete anchor before it",
                            anchorName(e.data.alias.anchor)));
    }
    // An alias adds its anchor's full size. If `&a` spans 3 nodes, `[*a, *a]` counts 1 + 3 + 3 =
    // 7, so aliases of aliases grow the count as the expansion would.
    return add(e.start_mark, it->second);
  }

 private:
  struct Frame {
    std::string anchor;
    std::size_t nodes;
  };

  // The count goes both to the running total and to the innermost open frame, so an enclosing
  // anchor's size includes the aliases expanded inside it.
  std::optional<LoadError> add(const yaml_mark_t& mark, std::size_t nodes) {
    total_ += nodes;
    if (!open_.empty()) open_.back().nodes += nodes;
    if (total_ > limits_.maxNodes) {
      return at(mark, ErrorKind::TooLarge,
                fmt::format("the document expands to more than {} values through its aliases",
                            limits_.maxNodes));
    }
    return std::nullopt;
  }

  const Limits& limits_;
  std::vector<Frame> open_;
  std::unordered_map<std::string, std::size_t> anchors_;  // complete anchors and their sizes
  std::size_t total_ = 0;
};

}  // namespace

std::optional<LoadError> CheckLimits(std::string_view document, const Limits& limits) {
  // This check comes before parsing, so an oversized document costs no YAML work.
  if (document.size() > limits.maxDocumentBytes) {
    return LoadError::Whole(
        fmt::format("the document is larger than {} bytes", limits.maxDocumentBytes),
        ErrorKind::TooLarge);
  }
  Parser parser(document);
  if (!parser.Ok()) return LoadError::Whole("the YAML reader could not start");
  Counter counter(limits);
  int documents = 0;
  Event event;
  for (;;) {
    if (!event.Next(parser)) return syntaxError(*parser.Get());
    const yaml_event_t& e = event.Get();
    std::optional<LoadError> failure;
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        return std::nullopt;
      case YAML_DOCUMENT_START_EVENT:
        if (++documents > 1) {
          return at(e.start_mark, ErrorKind::InvalidInput,
                    "a compose file holds one YAML document, this is the second");
        }
        break;
      case YAML_SCALAR_EVENT:
        failure = counter.Scalar(e);
        break;
      case YAML_SEQUENCE_START_EVENT:
        failure = counter.Open(e, e.data.sequence_start.anchor);
        break;
      case YAML_MAPPING_START_EVENT:
        failure = counter.Open(e, e.data.mapping_start.anchor);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        counter.Close();
        break;
      case YAML_ALIAS_EVENT:
        failure = counter.Alias(e);
        break;
      // Stream start, document end and any other events add no nodes.
      default:
        break;
    }
    if (failure) return failure;
  }
}

}  // namespace skyvane::compose
