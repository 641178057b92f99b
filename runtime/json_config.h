// JSON configuration documents: TJSONConfig keeps one document whose top
// level is an object, a current key that relative paths start from, a file
// name and formatting; TJSONConfigEx adds loading from a text, saving on
// demand and a search of arrays for objects with given member values.
//
// Paths are "/"-separated member names: relative to the current key, or
// from the root with a leading "/". The last name of a value path names the
// value, the ones before it name objects ("keys").
//
// Member order is kept (saved files keep it). Texts are UTF-8; invalid UTF-8
// is refused where it comes in. One owner at a time; nothing is locked.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Callers that look into a document include <nlohmann/json.hpp> themselves.
#include <nlohmann/json_fwd.hpp>

#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace runtime {

using TJSONData = nlohmann::ordered_json;

// The configuration's own errors: a document that is not an object, a key
// that cannot be opened, a path through a non-object, a mismatched search.
using EJSONConfigError = rtl::DeclaredException<"EJSONConfigError">;
// Text that is not valid JSON (invalid UTF-8 included), or nested too deep.
using EJSONParser = rtl::DeclaredException<"EJSONParser">;

// Documents nested deeper than this many levels are refused when loaded:
// writing, copying and comparing a document recurse once per level.
inline constexpr int kJSONMaxDepth = 512;

class TJSONConfig {
 public:
  TJSONConfig();
  // Writes a modified document back to FileName; never raises (a failure is
  // logged).
  virtual ~TJSONConfig();
  TJSONConfig(const TJSONConfig&) = delete;
  TJSONConfig& operator=(const TJSONConfig&) = delete;

  const std::string& FileName() const { return file_name_; }
  // Loads the file when it exists, else starts an empty document; changes
  // not saved are dropped. On failure name and document stay as they were.
  // Only a regular file is read (a FIFO, folder or device raises at once).
  // RAISES: EJSONParser, EJSONConfigError, rtl::EFOpenError, rtl::EReadError.
  void SetFileName(const std::string& file_name);

  // Formatted text (indent as set, 2 to start with; tabs on request) or
  // compact text when saved.
  bool Formatted() const { return formatted_; }
  void SetFormatted(bool formatted) { formatted_ = formatted; }
  int FormatIndentSize() const { return indent_size_; }
  void SetFormatIndentSize(int size) { indent_size_ = size < 0 ? 0 : size; }
  bool FormatUseTabChar() const { return use_tab_char_; }
  void SetFormatUseTabChar(bool use_tabs) { use_tab_char_ = use_tabs; }

  // Set whenever a value or key is written.
  bool Modified() const { return modified_; }

  const TJSONData& Root() const { return *root_; }
  // The current key: the object relative paths start from.
  const TJSONData& CurrentKey() const;

  // Makes `path` the current key, creating missing objects when allowed.
  // RAISES: EJSONConfigError when the key is missing (and not created) or a
  // name on the path is not an object.
  void OpenKey(std::string_view path, bool allow_create);
  // Back to the root.
  void ResetKey();

  // The value at `path`, or `default_value` when it is missing or of
  // another kind.
  std::string GetValue(std::string_view path, const std::string& default_value) const;
  std::string GetValue(std::string_view path, const char* default_value) const;
  template <std::integral T>
  requires(!std::same_as<T, bool>) std::int64_t GetValue(std::string_view path, T default_value)
  const { return GetInteger(path, static_cast<std::int64_t>(default_value)); }
  bool GetValue(std::string_view path, bool default_value) const;
  double GetValue(std::string_view path, double default_value) const;

  // Stores the value, creating the objects on the path.
  // RAISES: EJSONConfigError for an empty value name or a name on the path
  // that is not an object; rtl::EConvertError for invalid UTF-8.
  void SetValue(std::string_view path, const std::string& value);
  void SetValue(std::string_view path, const char* value);
  template <std::integral T>
  requires(!std::same_as<T, bool>) void SetValue(std::string_view path, T value) {
    SetInteger(path, static_cast<std::int64_t>(value));
  }
  void SetValue(std::string_view path, bool value);
  void SetValue(std::string_view path, double value);

  // Parses the whole stream (from position 0); on success the document
  // replaces the old one, the current key goes back to the root and the
  // modified flag is cleared. On failure nothing changes.
  // RAISES: EJSONParser; EJSONConfigError when the top level is not an object.
  void LoadFromStream(rtl::Stream& stream);

  // Writes a modified document to FileName and clears the flag.
  // RAISES: rtl::EStreamError.
  void Flush();

 protected:
  // Parses `text` into the document (LoadFromStream's rules).
  void Load(std::string_view text);
  // The document as it is saved (formatted or compact).
  // RAISES: rtl::EConvertError when a text in it is not valid UTF-8.
  std::string DocumentText() const;
  // Writes the text to a temporary file beside the file `file_name` names
  // (through its symbolic links, which stay links), renames it over that
  // file and syncs the folder: a failed write leaves the old file as it was,
  // a finished one survives a power cut.
  // RAISES: rtl::EFCreateError (also when the file is no regular file),
  // rtl::EWriteError.
  static void WriteFileReplacing(const std::string& file_name, const std::string& text);
  void SetModified(bool modified) { modified_ = modified; }

 private:
  std::int64_t GetInteger(std::string_view path, std::int64_t default_value) const;
  void SetInteger(std::string_view path, std::int64_t value);
  TJSONData* FindObject(const std::vector<std::string>& names, bool create);
  const TJSONData* FindObject(const std::vector<std::string>& names) const;
  // The member at a value path, or null.
  const TJSONData* FindValue(std::string_view path) const;
  void StoreValue(std::string_view path, TJSONData value);
  std::vector<std::string> AbsoluteNames(std::string_view path) const;

  std::unique_ptr<TJSONData> root_;       // never null
  std::vector<std::string> current_key_;  // names from the root
  std::string file_name_;
  bool formatted_ = true;
  int indent_size_ = 2;
  bool use_tab_char_ = false;
  bool modified_ = false;
};

class TJSONConfigEx : public TJSONConfig {
 public:
  TJSONConfigEx() = default;
  // Never writes back: saving happens only through SaveToFile/SaveToStream.
  ~TJSONConfigEx() override;

  // RAISES: as LoadFromStream; the old document stays on failure.
  void LoadFromString(std::string_view text);
  // Writes the document whether or not it was modified; the modified flag
  // is left as it was. A failed write leaves an existing file unchanged.
  // RAISES: rtl::EFCreateError, rtl::EWriteError, rtl::EConvertError.
  void SaveToFile(const std::string& file_name);
  // Only when modified: empties the stream and writes the document from
  // position 0; the modified flag is left as it was.
  // RAISES: rtl::EWriteError, rtl::EConvertError.
  void SaveToStream(rtl::Stream& stream);
  // The first element of the array member `name` of `root` (the document's
  // root when null, not the current key) that is an object whose members
  // keys[j] have the text values[j] (a string's characters, otherwise the
  // JSON text of the value), byte for byte. Null when there is no such
  // array or element. The answer points into the document and is valid
  // until the document next changes. Values beyond the keys are unused.
  // RAISES: EJSONConfigError when values is shorter than keys;
  //         rtl::EInvalidCast when an element tested is not an object.
  const TJSONData* FindArrayObject(std::string_view name, const std::vector<std::string>& keys,
                                   const std::vector<std::string>& values, const TJSONData* root = nullptr) const;
};

}  // namespace runtime
