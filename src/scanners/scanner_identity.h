// Whether this program can drive a scanner, judged from its identity and
// factory record, and the one INFO line per scanner that says what it is.
#pragma once

#include "scanners/factory_record.h"
#include "scanners/scanner_uuid.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::scanners {

// The standard CRC-32 (zlib's, Ethernet's) of w0 then w1, each big-endian:
// the check word w2 of a scanner running current software.
uint32_t identity_check_word(uint32_t w0, uint32_t w1);

// None when the scanner may be driven; otherwise why not: its check word is
// wrong ("it runs software from before Velket 6.0.0, ...") or its main board
// is not a 6.x board. The all-zero identity skips the check word.
std::optional<std::string> check_scanner_identity(const ScannerUuid& uuid, const std::optional<FactoryRecord>& factory);

// INFO "scanner {24 hex} is {serial}, firmware {:07x}" the first time the
// process sees this identity, serial and version; never for the zero identity.
void log_scanner_identity_once(const ScannerUuid& uuid, const std::optional<FactoryRecord>& factory,
                               uint32_t software_version);

}  // namespace ostrel::scanners
