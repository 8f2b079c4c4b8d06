/*
 * Pins down the texts of the scanner errors. Each sample error is formatted in its display form
 * and its debug form and converted to a general error, whose message must equal the display form.
 * A second table fixes the names given to file-system codes, which the display form of a
 * file-system error also uses.
 */
#include "scanners/velket_error.h"

#include <gtest/gtest.h>

namespace ostrel::scanners {
namespace {

using usb::TransferErrorKind;

// One error with the two texts expected of it; the message of to_error() is checked against text,
// so it needs no field.
struct TextCase {
  VelketError error;
  std::string text;
  std::string debug;
};

TEST(VelketError, DisplayAndDebugForms) {
  // A USB error shows its errno when it has one. A transfer error is worded by its kind and shows
  // the number only when the kind is unknown: errno 71 appears for unknown but not for fault. A
  // file-system op is padded to two hex digits, so 0x5 prints as 0x05. The debug form escapes a
  // quote inside a path, while the display form leaves it as it is.
  const std::vector<TextCase> cases = {
      {VelketError::Usb{{"device is busy", 16}}, "USB error: device is busy (errno 16)",
       "Usb(\"device is busy (errno 16)\")"},
      {VelketError::Usb{{"interface not found", std::nullopt}}, "USB error: interface not found",
       "Usb(\"interface not found\")"},
      {VelketError::Transfer{{TransferErrorKind::cancelled, 110}}, "transfer error: transfer was cancelled",
       "Transfer(\"transfer was cancelled\")"},
      {VelketError::Transfer{{TransferErrorKind::stall, 32}}, "transfer error: endpoint stalled",
       "Transfer(\"endpoint stalled\")"},
      {VelketError::Transfer{{TransferErrorKind::disconnected, 19}}, "transfer error: device disconnected",
       "Transfer(\"device disconnected\")"},
      {VelketError::Transfer{{TransferErrorKind::fault, 71}}, "transfer error: hardware fault or protocol violation",
       "Transfer(\"hardware fault or protocol violation\")"},
      {VelketError::Transfer{{TransferErrorKind::invalid_argument, 22}},
       "transfer error: invalid or unsupported argument", "Transfer(\"invalid or unsupported argument\")"},
      {VelketError::Transfer{{TransferErrorKind::unknown, 71}}, "transfer error: unknown (errno 71)",
       "Transfer(\"unknown (errno 71)\")"},
      {VelketError::SpeedTooLow{"480 Mbps"},
       "USB connection speed too low (480 Mbps); connect with a USB 3.0 (5 Gbps) cable and port",
       "SpeedTooLow(\"480 Mbps\")"},
      {VelketError::Timeout{120}, "the scanner did not answer within 120 s; check the USB connection or power cycle it",
       "Timeout(120)"},
      {VelketError::Fs{0x18, -2, "factory.json"}, "file system op 0x18 factory.json: NOENT (-2)",
       "Fs { op: 0x18, code: -2, path: \"factory.json\" }"},
      {VelketError::Fs{0x18, -2, std::nullopt}, "file system op 0x18: NOENT (-2)",
       "Fs { op: 0x18, code: -2, path: none }"},
      {VelketError::Fs{0x84, -1000, std::nullopt}, "file system op 0x84: NOT_MOUNTED (-1000)",
       "Fs { op: 0x84, code: -1000, path: none }"},
      {VelketError::Fs{0x5, -3, "a\"b"}, "file system op 0x05 a\"b: error (-3)",
       "Fs { op: 0x05, code: -3, path: \"a\\\"b\" }"},
      {VelketError::Other{"expected 8 bytes from device"}, "expected 8 bytes from device",
       "Other(\"expected 8 bytes from device\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
    EXPECT_EQ(fmt::format("{:?}", c.error), c.debug);
    EXPECT_EQ(c.error.to_error().message, c.text);
  }
}

TEST(VelketError, FileSystemCodeNames) {
  // The codes are negative, so 5 is not IO although -5 is. Zero, positive codes and negative ones
  // without a name, such as -3, give the plain word "error", and the number printed beside it in
  // the display form is then what identifies them.
  const std::vector<std::pair<int32_t, std::string_view>> names = {
      {-2, "NOENT"},   {-5, "IO"},        {-9, "BADF"},       {-12, "NOMEM"},     {-17, "EXIST"},
      {-20, "NOTDIR"}, {-21, "ISDIR"},    {-22, "INVAL"},     {-27, "FBIG"},      {-28, "NOSPC"},
      {-36, "NAMETOOLONG"}, {-39, "NOTEMPTY"}, {-61, "NOATTR"}, {-84, "CORRUPT"}, {-1000, "NOT_MOUNTED"},
      {-1001, "PROTOCOL"}, {-3, "error"}, {0, "error"}, {5, "error"},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(fs_error_name(code), name) << code;
}

}  // namespace
}  // namespace ostrel::scanners
