// The Scan pane's scanner lists: key texts read back, the names shown, and
// how each list from the connection thread is taken in.
#include "gui/scan/pane/scanner_lists.h"

#include "gui/scan/pane/scan_pane.h"
#include "scan_pane_harness.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using testing::listed_scanner;
using testing::no_scanners_found;

// Covers the path from an identity to what the pane shows. Keys and names are checked on their own
// first; the other tests feed whole lists through take_scanner_list_message and look at the
// parallel lists, the selection, the notes and the status line that it updates together. The lists
// share one index per scanner, while notes are found by identity, which is why a reordered list
// must move the selection but not the notes. Leading zeros in the first two identities show
// whether words are padded.
const scanners::ScannerUuid uuid_a{0x0012AB34, 0xCD56EF78, 0x9A0B0C0D};
const scanners::ScannerUuid uuid_b{0x00000042, 0x11111111, 0x22222222};
const scanners::ScannerUuid c{0xFFFFFFFF, 0, 1};

// Passing no serial still attaches a factory record, which differs from an entry with no record at
// all; the name rule has to cope with both.
ScannerListEntry with_serial(ScannerListEntry e, std::optional<std::string> serial) {
  scanners::FactoryRecord record;
  record.serial = std::move(serial);
  record.written = "2025-11-02T08:30:00Z";
  e.info.factory = record;
  return e;
}

// The text is split at dashes into exactly three non-empty hexadecimal words. Case, a leading plus
// and extra leading zeros are accepted, as long as the value fits 32 bits: FFFFFFFF passes and
// 100000000 does not. A leading dash makes an empty first word, so "-0012AB34-CD56EF78" fails
// although it has three parts.
TEST(ScannerKeyText, ParsesThreeHexadecimalWords) {
  using U = scanners::ScannerUuid;
  const struct {
    const char* text;
    std::optional<U> want;
  } cases[] = {
      {"0012AB34-CD56EF78-9A0B0C0D", uuid_a},
      {"0012ab34-cd56ef78-9a0b0c0d", uuid_a},
      {"12AB34-CD56EF78-9A0B0C0D", uuid_a},
      {"+12ab34-CD56EF78-9A0B0C0D", uuid_a},
      {"0000000012AB34-CD56EF78-9A0B0C0D", uuid_a},  // leading zeros past eight digits
      {"FFFFFFFF-0-1", c},
      {"100000000-0-1", std::nullopt},  // past 32 bits
      {"0012AB34-CD56EF78", std::nullopt},
      {"0012AB34-CD56EF78-9A0B0C0D-1", std::nullopt},
      {"0012AB34--9A0B0C0D", std::nullopt},
      {"0012AB34-+-9A0B0C0D", std::nullopt},
      {"0012AB34-CD56EF78-9A0B0C0G", std::nullopt},
      {"0012AB34-CD56EF78--9A0B0C0D", std::nullopt},
      {"-0012AB34-CD56EF78", std::nullopt},
      {"0012AB34CD56EF789A0B0C0D", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& t : cases) EXPECT_EQ(parse_scanner_uuid(t.text), t.want) << t.text;
}

// A serial of VQ and digits is taken apart: in "VQ135V1-00042" the digits give "Velket 135", the
// rest of the first part gives "V1", and the second part goes in brackets. Further parts are
// dropped. Any other serial is shown unchanged, and without one the name is the 24 digits of the
// identity.
TEST(ScannerNames, TheSerialGivesTheNameShown) {
  const struct {
    std::optional<std::string> serial;
    bool factory;
    const char* want;
  } cases[] = {
      {"VQ135V1-00042", true, "Velket 135 V1 (00042)"},
      {"VQ135-00042", true, "Velket 135 (00042)"},
      {"VQ135V1", true, "Velket 135 V1"},
      {"VQ135", true, "Velket 135"},
      {"VQ135V1-00042-B", true, "Velket 135 V1 (00042)"},
      {"VQX135-00042", true, "VQX135-00042"},  // not VQ and digits: used whole
      {"AB135V1-00042", true, "AB135V1-00042"},
      {"VQ", true, "VQ"},
      {std::nullopt, true, "0012AB34CD56EF789A0B0C0D"},
      {std::nullopt, false, "0012AB34CD56EF789A0B0C0D"},
  };
  for (const auto& t : cases) {
    ScannerListEntry e = listed_scanner(uuid_a);
    if (t.factory) e = with_serial(e, t.serial);
    EXPECT_EQ(scan_display_name(e), t.want) << t.serial.value_or("(none)");
  }
}

TEST(ScannerNames, ADisplayNameIsLookedUpByKeyElseTheFirstWord) {
  AppState s(CreationContext{}, no_scanners_found());
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status,
                            {with_serial(listed_scanner(uuid_a), "VQ135V1-00042"), listed_scanner(uuid_b)});
  EXPECT_EQ(scanner_display_name(s.scan_pane, uuid_a), "Velket 135 V1 (00042)");
  EXPECT_EQ(scanner_display_name(s.scan_pane, uuid_b), "000000421111111122222222");
  EXPECT_EQ(scanner_display_name(s.scan_pane, c), "FFFFFFFF");
  // The key of the second scanner is still found at index 1, where there is now no name. The
  // lookup must fall back to the first word, 00000042, instead of reading past the names.
  s.scan_pane.scanner_names.resize(1);  // a names list shorter than the keys
  EXPECT_EQ(scanner_display_name(s.scan_pane, uuid_b), "00000042");
}

TEST(ScannerListIntake, BuildsTheParallelListsAndKeepsTheSelectionOnItsScanner) {
  AppState s(CreationContext{}, no_scanners_found());
  // The second argument gives this scanner a slow link, which shows up as false in the link flags.
  // With its own software version too, each parallel list holds two different values, so a swapped
  // order would be noticed.
  ScannerListEntry slow = listed_scanner(uuid_b, false);
  slow.info.software_version = 0x1234;
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status,
                            {with_serial(listed_scanner(uuid_a), "VQ135V1-00042"), slow});
  EXPECT_EQ(s.scan_pane.scanner_keys,
            (std::vector<std::string>{"0012AB34-CD56EF78-9A0B0C0D", "00000042-11111111-22222222"}));
  EXPECT_EQ(s.scan_pane.scanner_names, (std::vector<std::string>{"Velket 135 V1 (00042)", "000000421111111122222222"}));
  EXPECT_EQ(s.scan_pane.scanner_software_ids, (std::vector<uint32_t>{0, 0x1234}));
  EXPECT_EQ(s.scan_pane.scanner_link_flags, (std::vector<bool>{true, false}));
  ASSERT_EQ(s.scan_pane.scanner_infos.size(), 2u);
  EXPECT_EQ(s.scan_pane.scanner_infos[0]->serial, "VQ135V1-00042");
  EXPECT_FALSE(s.scan_pane.scanner_infos[1]);
  EXPECT_EQ(s.scan_pane.scanner_list.size(), 2u);

  // The selection is an index, so intake must find the selected key in the new list and renumber.
  // The scanner at index 1 stays there, then moves to 0 when the list is reordered, and when it
  // has gone the index falls back to 0.
  s.scan_pane.selected_scanner = 1;
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status,
                            {listed_scanner(c), slow, listed_scanner(uuid_a)});
  EXPECT_EQ(s.scan_pane.selected_scanner, 1u) << "still on b";
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {slow, listed_scanner(c)});
  EXPECT_EQ(s.scan_pane.selected_scanner, 0u) << "b moved to the front";
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status,
                            {listed_scanner(c), listed_scanner(uuid_a)});
  EXPECT_EQ(s.scan_pane.selected_scanner, 0u) << "b left: the first";
  // An empty list also resets the index to 0, although nothing stands there. Code that uses the
  // selection must still check it against the list.
  s.scan_pane.selected_scanner = 1;
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {});
  EXPECT_EQ(s.scan_pane.selected_scanner, 0u);
  EXPECT_TRUE(s.scan_pane.scanner_keys.empty());
}

TEST(ScannerListIntake, AnEqualListChangesNothing) {
  AppState s(CreationContext{}, no_scanners_found());
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status,
                            {listed_scanner(uuid_a), listed_scanner(uuid_b)});
  s.scan_pane.selected_scanner = 1;
  // The changed name, status and cache flag are markers: intake would overwrite or clear them if
  // it rebuilt anything, so their survival shows that it returned early.
  s.scan_pane.scanner_names[1] = "kept";  // an equal list does not rebuild the names
  s.messages.status = "unchanged";
  s.scan_pane.scan_pane_cache.valid = true;
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status,
                            {listed_scanner(uuid_a), listed_scanner(uuid_b)});
  EXPECT_EQ(s.scan_pane.selected_scanner, 1u);
  EXPECT_EQ(s.scan_pane.scanner_names[1], "kept");
  EXPECT_EQ(s.messages.status, "unchanged");
  EXPECT_TRUE(s.scan_pane.scan_pane_cache.valid);
  // A changed software version is a change.
  ScannerListEntry updated = listed_scanner(uuid_b);
  // The identities are the same as before, so the comparison has to cover the entries' details. If
  // it looked at keys alone, the pane would go on showing the old version.
  updated.info.software_version = 9;
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {listed_scanner(uuid_a), updated});
  EXPECT_NE(s.scan_pane.scanner_names[1], "kept");
  EXPECT_FALSE(s.scan_pane.scan_pane_cache.valid);
}

// A note vanishes with its scanner, so an unread failure would be lost; intake moves it to the
// status line. The name in front must come from the old lists, since the new one no longer has
// that scanner.
TEST(ScannerListIntake, AScannerThatLeavesTakesItsNoteAndSaysItsFailure) {
  AppState s(CreationContext{}, no_scanners_found());
  const ScannerListEntry named_a = with_serial(listed_scanner(uuid_a), "VQ135V1-00042");
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {named_a, listed_scanner(uuid_b)});
  post_scanner_note(s.scan_pane, s.messages.status, uuid_a, "calibration failed",
                    "Calibration failed: the gate is not empty");
  // Gives the second scanner an information note with no failure in it, which may be dropped
  // without a word when the scanner leaves.
  scan_panel_scanner_entry(s.scan_pane.scanner_notes, uuid_b, "Flat field saved to the scanner.");
  ASSERT_TRUE(s.scan_pane.scanner_notes.find(uuid_a));
  EXPECT_FALSE(s.messages.status) << "a listed scanner's failure is its note";

  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status,
                            {named_a});  // b leaves: no failure, no message
  EXPECT_FALSE(s.scan_pane.scanner_notes.find(uuid_b));
  EXPECT_FALSE(s.messages.status);
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {listed_scanner(c)});
  EXPECT_FALSE(s.scan_pane.scanner_notes.find(uuid_a));
  EXPECT_EQ(s.messages.status, "Velket 135 V1 (00042): Calibration failed: the gate is not empty");
}

TEST(ScannerNotes, FailuresOfListedAndUnlistedScanners) {
  AppState s(CreationContext{}, no_scanners_found());
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {listed_scanner(uuid_a)});
  post_scanner_note(s.scan_pane, s.messages.status, c, "update failed", "the scanner did not come back");
  EXPECT_EQ(s.messages.status, "FFFFFFFF: the scanner did not come back");
  // Without an identity there is nothing to put in front, so the message reaches the status line
  // as it is.
  post_scanner_note(s.scan_pane, s.messages.status, std::nullopt, "update failed", "no scanner answered");
  EXPECT_EQ(s.messages.status, "no scanner answered");

  post_scanner_note(s.scan_pane, s.messages.status, uuid_a, "update failed", "Update failed: verify mismatch");
  ASSERT_TRUE(s.scan_pane.scanner_notes.find(uuid_a));
  EXPECT_EQ(note_word(*s.scan_pane.scanner_notes.find(uuid_a)), "update failed");
  // The entry text is the name, a middle dot and one word about the scanner's state. The label
  // given with the failure serves as that word until something more urgent applies.
  EXPECT_EQ(scanner_entry_text(s.scan_pane, s.running, s.scanner_tasks, 0), "0012AB34CD56EF789A0B0C0D · update failed");
  // A running scan's word wins over the note.
  ScanSlot& scan = s.running.scans.emplace_back();
  scan.scanner = uuid_a;
  scan.active_scan.emplace();
  EXPECT_EQ(scanner_entry_text(s.scan_pane, s.running, s.scanner_tasks, 0), "0012AB34CD56EF789A0B0C0D · scanning");
  s.running.scans.clear();

  // Forgetting keeps the label and the information note; a failed eject
  // still shows.
  ScannerNote& note = s.scan_pane.scanner_notes.entry(uuid_a);
  // Set directly so that the scanner has both a failure label and a warning. After the message is
  // forgotten the warning's "eject failed" is shown ahead of the older "update failed".
  note.info_text = "Eject failed: the film is stuck";
  note.info_is_warning = true;
  forget_scanner_note(s.scan_pane, uuid_a);
  EXPECT_FALSE(s.scan_pane.scanner_notes.find(uuid_a)->failure_message);
  EXPECT_EQ(s.scan_pane.scanner_notes.find(uuid_a)->failure_label, "update failed");
  EXPECT_EQ(scanner_entry_text(s.scan_pane, s.running, s.scanner_tasks, 0), "0012AB34CD56EF789A0B0C0D · eject failed");
  // Good news replaces the warning and the old label no longer shows either, so the entry is back
  // to the bare name.
  scan_panel_scanner_entry(s.scan_pane.scanner_notes, uuid_a, "Flat field saved to the scanner.");
  EXPECT_EQ(scanner_entry_text(s.scan_pane, s.running, s.scanner_tasks, 0), "0012AB34CD56EF789A0B0C0D");
}

// During an update the scanner reappears without its identity, which would make it jump or vanish
// in the pane. Intake drops the all-zero entry and puts the held one back at its index: with index
// 1, the second, zero and third scanners become second, held, third.
TEST(ScannerListIntake, AScannerBeingUpdatedStaysAtItsPlace) {
  AppState s(CreationContext{}, no_scanners_found());
  ScannerListEntry held = with_serial(listed_scanner(uuid_a), "VQ135V1-00042");
  // A reference into the state, so the index changed through it further down is what the next
  // intake reads.
  auto& job = s.scanner_tasks.firmware_update_job.emplace();
  job.target = uuid_a;
  job.held = held;
  job.held_index = 1;
  // While it reboots, discovery sees an all-zero scanner in its place.
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status,
                            {listed_scanner(uuid_b), listed_scanner(scanners::ScannerUuid{}), listed_scanner(c)});
  EXPECT_EQ(s.scan_pane.scanner_keys,
            (std::vector<std::string>{"00000042-11111111-22222222", "0012AB34-CD56EF78-9A0B0C0D",
                                      "FFFFFFFF-00000000-00000001"}));
  EXPECT_EQ(s.scan_pane.scanner_names[1], "Velket 135 V1 (00042)");
  // The list may have shrunk since the update began. An index of 7 is past its end, so the held
  // scanner is appended last instead of being placed out of range.
  job.held_index = 7;
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {listed_scanner(uuid_b)});
  EXPECT_EQ(s.scan_pane.scanner_keys,
            (std::vector<std::string>{"00000042-11111111-22222222", "0012AB34-CD56EF78-9A0B0C0D"}));
}

// The first scanner has a record, a serial and a calibration, so every row appears. The second has
// neither record nor calibration, and the rows that depend on them are left out instead of shown
// empty.
TEST(ScannerDetails, RowsOnlyWhereTheirValueIsKnown) {
  AppState s(CreationContext{}, no_scanners_found());
  ScannerListEntry e = with_serial(listed_scanner(uuid_a), "VQ135V1-00042");
  // Shown as seven hexadecimal digits, 0x1234 becoming "0001234". Zero counts as a known value, so
  // the second scanner still has a software row, "0000000".
  e.info.software_version = 0x1234;
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {e, listed_scanner(uuid_b)});
  Calibration calibrated;
  calibrated.uniformity = Uniformity{};
  // Only the date part of a time stamp is shown, so this becomes "2026-03-01", just as the
  // record's written time becomes the commissioning date.
  calibrated.uniformity->captured = "2026-03-01T10:00:00Z";
  auto rows = scanner_details_rows(s.scan_pane, &calibrated);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : rows) got.emplace_back(r.label, r.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Commissioned", "2025-11-02"},
                                                                   {"UUID", "0012AB34-CD56EF78-9A0B0C0D"},
                                                                   {"Serial", "VQ135V1-00042"},
                                                                   {"Software", "0001234"},
                                                                   {"Calibrated", "2026-03-01"}}));
  s.scan_pane.selected_scanner = 1;
  got.clear();
  for (const auto& r : scanner_details_rows(s.scan_pane, nullptr)) got.emplace_back(r.label, r.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"UUID", "00000042-11111111-22222222"},
                                                                   {"Software", "0000000"}}));
  // Two scanners are listed, so index 2 selects none. Even with a calibration at hand there must
  // be no rows, as they would describe no scanner.
  s.scan_pane.selected_scanner = 2;
  EXPECT_TRUE(scanner_details_rows(s.scan_pane, &calibrated).empty());
}

}  // namespace
}  // namespace ostrel::gui
