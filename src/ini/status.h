// The result codes of the INI engine's internal steps, shared by every
// piece of the engine (the file guard included), so they live apart from
// any one of them.
#ifndef KESTRUM_INI_STATUS_H
#define KESTRUM_INI_STATUS_H

namespace kestrum::ini {

// Internal result codes; 0 is success. Exported functions turn any of them
// into their own failure result.
constexpr long INI_ERR_WRITE = 110;          // a stream write fell short
constexpr long INI_ERR_READ = 111;           // a counted read fell short, or a seek failed
constexpr long INI_ERR_OPEN = 112;           // the temporary file cannot be created
constexpr long INI_ERR_LINE_TOO_LONG = 200;  // a line does not fit the window or buffer

}  // namespace kestrum::ini

#endif  // KESTRUM_INI_STATUS_H
