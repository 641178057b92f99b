// The "@VarArray" table text reader on arbitrary text. A table it accepts
// must write again, and that text must read back to a table that writes
// the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rtl/exceptions.h"
#include "rtl/text_encoding.h"
#include "runtime/variant/table_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rtl::SetDefaultSystemCodePageForTesting(rtl::kCodePageUtf8);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  runtime::Variant table;
  try {
    runtime::TextToVariantTable(table, text);
  } catch (const rtl::Exception&) {
    return 0;
  }
  if (table.IsEmpty()) return 0;
  // A few header digits make a table of up to the reader's cap; writing and
  // reading such a table again would pass the run's memory limit.
  constexpr std::int64_t kRoundTripCells = std::int64_t{1} << 16;
  if ((std::int64_t{table.HighBound(1)} + 1) * (std::int64_t{table.HighBound(2)} + 1) > kRoundTripCells) return 0;
  std::string written;
  runtime::VariantTableToText(written, table);
  runtime::Variant again;
  runtime::TextToVariantTable(again, written);
  std::string rewritten;
  runtime::VariantTableToText(rewritten, again);
  if (rewritten != written) abort();
  return 0;
}
