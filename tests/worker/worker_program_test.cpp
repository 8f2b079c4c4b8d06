// The worker as the host starts it: exact standard error and exit status.
#include "worker/worker_options.h"
#include "worker_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace ostrel::testing {
namespace {

// Gives an environment assignment for the front of the command. Callers append further assignments
// and must put a space before them.
std::string fake() { return "OSTREL_OPENVINO_DIR=" + shell_quoted(fake_openvino_dir()); }

// A file that cannot be opened reads as an empty string, so an absent log shows up as a failed
// search in the caller.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An iterator over a folder without entries equals the end iterator at once. A folder that does
// not exist throws, so this cannot mistake a deleted folder for an empty one.
bool folder_empty(const std::filesystem::path& folder) {
  return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
}

TEST(WorkerProgram, ArgumentErrorsComeAloneWithStatusOne) {
  struct Case {
    std::vector<std::string> words;
    const char* err;
  };
  // The whole of standard error is compared, so a banner or an OpenVINO line before the message
  // would fail the case. The last case shows that a bad word is reported even when "--help"
  // follows it.
  const Case cases[] = {
      {{}, "[linter-worker] missing --input <image>\n"},
      {{""}, "[linter-worker] unknown argument: \n"},
      {{"--input", "-o", "x.png"}, "[linter-worker] unknown argument: x.png\n"},
      {{"--check", "--model"}, "[linter-worker] --model needs a value\n"},
      {{"--stream"}, "[linter-worker] --stream needs --out-dir <scan-dir>\n"},
      {{"-i", "a.png"}, "[linter-worker] missing --output <heatmap.png>\n"},
      {{"--stream", "-d", "x", "--model", "../evil"}, "[linter-worker] unknown argument: ../evil\n"},
      {{"bogus", "--help"}, "[linter-worker] unknown argument: bogus\n"},
  };
  const auto scratch = fresh_test_folder("tmp");
  for (const auto& c : cases) {
    // With OpenVINO at hand, so that only the order keeps the banner out.
    const WorkerRun r = run_worker(test_models_program(), c.words, fake(), scratch);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(WorkerProgram, HelpWritesTheFourUsageLines) {
  const auto scratch = fresh_test_folder("tmp");
  // No OpenVINO folder is given, because help must work on a computer without the runtime. It also
  // wins over an earlier "--check".
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--help"}, {"-h"}, {"--check", "-h"}}) {
    const WorkerRun r = run_worker(shipped_program(), words, "", scratch);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.size(), 284u);
    EXPECT_EQ(r.err, worker::lint_worker_usage);
  }
}

TEST(WorkerProgram, StartUpLinesDescribeTheMachineAndTheConfiguration) {
  const auto scratch = fresh_test_folder("tmp");
  for (const bool full_res : {false, true}) {
    std::vector<std::string> words{"--check"};
    if (full_res) words.push_back("--full-res");
    const WorkerRun r = run_worker(test_models_program(), words, fake(), scratch);
    ASSERT_EQ(r.status, 0) << r.err;
    // The first four lines are read by index below, so too short an output has to stop the test
    // here.
    ASSERT_GE(r.lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(r.lines[0],
                                 std::regex(R"(\[linter-worker\] ostrel 2\.1\.0 \| pid [1-9][0-9]* \| linux x86_64)")))
        << r.lines[0];
    EXPECT_TRUE(std::regex_match(
        r.lines[1], std::regex(R"(\[linter-worker\] cpus physical=[1-9][0-9]* logical=[1-9][0-9]* available=[0-9]+)")))
        << r.lines[1];
    // The swap part of the pattern is optional, so the line also matches when no swap is reported.
    EXPECT_TRUE(std::regex_match(
        r.lines[2],
        std::regex(
            R"(\[linter-worker\] ram total=[0-9]+MiB available=[0-9]+MiB( swap total=[0-9]+MiB free=[0-9]+MiB)?)")))
        << r.lines[2];
    // canonical() resolves links and dots, so the test also holds when the build folder is reached
    // through a link.
    EXPECT_EQ(r.lines[3], "[linter-worker] exe " + std::filesystem::canonical(test_models_program()).string());
    // Half resolution is the default and "--full-res" turns it off. This line is looked for
    // anywhere in the output, since its position is not fixed here.
    EXPECT_TRUE(r.has_line(fmt::format("[linter-worker] config: patch=512 overlap=0.1 half_res={} batch=Fixed(8)",
                                       full_res ? "false" : "true")))
        << r.err;
  }
}

TEST(WorkerProgram, OpenVinoSearchNamesEveryFolderAndWhyItFailed) {
  const auto scratch = fresh_test_folder("tmp");
  const auto empty = fresh_test_folder("empty");
  const auto missing = empty / "missing";
  const std::string exe_dir = std::filesystem::path(shipped_program()).parent_path().string();
  struct Case {
    std::string env;
    std::vector<std::string> lines;
    // How many distinct folders the closing reason must count, which can be fewer than the places
    // named by the search.
    size_t locations;
    std::string set_folder;  // the OSTREL_OPENVINO_DIR searched first; empty: none
  };
  // An empty variable counts as unset and leaves three places. The last case sets the system
  // folder itself with a trailing slash: it is recognised as the same place and counted once, so
  // the total is again three. The test relies on /usr/lib/ostrel/openvino not existing on the
  // computer that runs it.
  const Case cases[] = {
      {"OSTREL_OPENVINO_DIR=" + shell_quoted(empty.string()),
       {fmt::format("[openvino] OSTREL_OPENVINO_DIR: {} — no libopenvino_c.so* inside", empty.string())},
       4,
       empty.string()},
      {"OSTREL_OPENVINO_DIR=" + shell_quoted(missing.string()),
       {fmt::format("[openvino] OSTREL_OPENVINO_DIR: {} — not a directory", missing.string())},
       4,
       missing.string()},
      {"OSTREL_OPENVINO_DIR=", {}, 3, ""},
      {"OSTREL_OPENVINO_DIR=/usr/lib/ostrel/openvino/",
       {"[openvino] OSTREL_OPENVINO_DIR: /usr/lib/ostrel/openvino/ — not a directory"},
       3,
       "/usr/lib/ostrel/openvino"},
  };
  for (const auto& c : cases) {
    const WorkerRun r = run_worker(shipped_program(), {"--check"}, c.env, scratch);
    EXPECT_EQ(r.status, 3) << r.err;
    std::vector<std::string> expected = c.lines;
    // Search lines show these folders as they are put together from the program's own folder, with
    // ".." left in. The reason at the end shows them tidied, so the two spellings are built
    // separately.
    expected.push_back(fmt::format("[openvino] package dir: {}/../lib/ostrel/openvino — not a directory", exe_dir));
    expected.push_back(fmt::format("[openvino] build output dir: {}/../openvino/libs — not a directory", exe_dir));
    // The system folder has its own line unless the variable already named it. With three
    // locations and a line for the variable, as in the last case, it is left out; with three and
    // no such line, as for the empty variable, it is expected.
    if (c.locations == 4 || c.lines.empty())
      expected.push_back("[openvino] system package dir: /usr/lib/ostrel/openvino — not a directory");
    // The reason names each folder as one would type it: no "..", no
    // trailing "/".
    const std::string above = std::filesystem::path(exe_dir).parent_path().string();
    std::vector<std::string> folders;
    if (!c.set_folder.empty()) folders.push_back(c.set_folder);
    folders.push_back(above + "/lib/ostrel/openvino");
    folders.push_back(above + "/openvino/libs");
    if (c.locations == 4 || c.lines.empty()) folders.push_back("/usr/lib/ostrel/openvino");
    // Checks the test's own list against the table, so a wrong case is caught before the messages
    // are compared.
    ASSERT_EQ(folders.size(), c.locations);
    // Nothing ships with the program: the reason names every folder looked in
    // and says the runtime must be installed.
    expected.push_back(fmt::format(
        "[linter-worker] ✗ the OpenVINO runtime (2026.2.0) is not installed: none of the {} location(s) it was looked "
        "for in ({}) holds libopenvino_c.so. Install OpenVINO 2026.2.0 in one of them, or set OSTREL_OPENVINO_DIR to "
        "the folder that holds it",
        c.locations, fmt::join(folders, ", ")));
    // The lines before the search vary with the computer, so the comparison covers just the tail.
    // This check keeps the iterator below from moving in front of the first line.
    ASSERT_GE(r.lines.size(), expected.size()) << r.err;
    const std::vector<std::string> tail(r.lines.end() - static_cast<ptrdiff_t>(expected.size()), r.lines.end());
    EXPECT_EQ(tail, expected) << c.env;
  }
}

TEST(WorkerProgram, OpenVinoLoadReportsVersionAndDevices) {
  const auto scratch = fresh_test_folder("tmp");
  const std::string library = fake_openvino_dir() + "/libopenvino_c.so";
  struct Case {
    std::string version;
    bool warns;
  };
  // The release number before the dash is what has to match: "2026.2.0-x" passes quietly, while
  // "2026.2.1" and the shorter "2026.2" bring the warning. A mismatch is no error, and the check
  // still ends with status 0.
  for (const Case& c : {Case{"2026.2.0-x", false}, Case{"2026.2.1", true}, Case{"2026.2", true}}) {
    const WorkerRun r = run_worker(test_models_program(), {"--check"},
                                   fake() + " FAKE_OV_VERSION=" + c.version + " FAKE_OV_DEVICES=CPU,GPU.0", scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has_line(fmt::format("[openvino] OSTREL_OPENVINO_DIR: {} — found {}", fake_openvino_dir(), library)))
        << r.err;
    // The folder and the load time vary, so this line is matched by pattern; the version at its
    // end comes from the case.
    EXPECT_TRUE(std::regex_match(
        r.line_starting("[openvino] loaded "),
        std::regex(fmt::format(R"(\[openvino\] loaded .*/libopenvino_c\.so in [0-9]+ ms — OpenVINO {})", c.version))))
        << r.err;
    // Comparing against warns tests both directions: the warning must appear for a mismatch and
    // must be absent for a match.
    EXPECT_EQ(r.has_line(fmt::format(
                  "[openvino] WARNING: loaded version {} does not match the bundled release 2026.2.0", c.version)),
              c.warns)
        << r.err;
    EXPECT_TRUE(
        r.has_line(fmt::format("[linter-worker] OpenVINO {} from {} (OSTREL_OPENVINO_DIR)", c.version, library)));
    EXPECT_TRUE(r.has_line("[openvino] available devices: CPU, GPU.0")) << r.err;
    EXPECT_TRUE(r.has_line("[openvino]   CPU: 2026.2.0-stand-in-build (stand-in plugin)"));
    EXPECT_TRUE(r.has_line("[openvino]   GPU.0: 2026.2.0-stand-in-build (stand-in plugin)"));
  }
}

TEST(WorkerProgram, LibraryWithoutAFunctionIsNotLoaded) {
  const auto scratch = fresh_test_folder("tmp");
  const std::string dir = OSTREL_FAKE_OPENVINO_PARTIAL_DIR;
  // The library file is found but has no ov_tensor_free. The run ends with status 3 and a reason
  // that names both the file and the function, which differs from the "not installed" reason of a
  // failed search.
  const WorkerRun r =
      run_worker(test_models_program(), {"--check"}, "OSTREL_OPENVINO_DIR=" + shell_quoted(dir), scratch);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.lines.back(), fmt::format("[linter-worker] ✗ the OpenVINO runtime at {}/libopenvino_c.so could not be "
                                        "loaded: missing function ov_tensor_free",
                                        dir));
}

TEST(WorkerProgram, DeviceChoosesTheModelForm) {
  const auto scratch = fresh_test_folder("tmp");
  struct Case {
    std::string env;
    std::string device;
    std::string form;
    bool reshaped;
  };
  // A device set by LINTER_OV_DEVICE is used even when it is not in the device list, as with
  // GPU.1. Otherwise the first GPU is preferred, then the CPU, and an NPU is passed over even when
  // listed. An empty variable counts as unset. GPUs get the f32 ONNX form, the CPU and NPU the
  // int8 IR, and just the NPU has its input reshaped.
  const Case cases[] = {
      {"LINTER_OV_DEVICE=GPU.1 FAKE_OV_DEVICES=CPU", "GPU.1", "f32 ONNX", false},
      {"LINTER_OV_DEVICE=NPU", "NPU", "int8 IR", true},
      {"FAKE_OV_DEVICES=CPU,NPU,GPU.0,GPU.1", "GPU.0", "f32 ONNX", false},
      {"FAKE_OV_DEVICES=CPU,NPU", "CPU", "int8 IR", false},
      {"LINTER_OV_DEVICE= FAKE_OV_DEVICES=GPU", "GPU", "f32 ONNX", false},
  };
  for (const auto& c : cases) {
    const auto log = scratch.parent_path() / "calls.log";
    // The cases share one log path, so the old file is removed and the counts below belong to this
    // run.
    std::filesystem::remove(log);
    const WorkerRun r = run_worker(test_models_program(), {"--check"},
                                   fake() + " FAKE_OV_LOG=" + shell_quoted(log.string()) + " " + c.env, scratch);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has_line("[linter-worker] OpenVINO device: " + c.device)) << r.err;
    for (const char* model : {"dust", "scratches"}) {
      EXPECT_TRUE(
          r.has_line(fmt::format("[linter-worker] '{}': compiling {} for OpenVINO {}", model, c.form, c.device)))
          << r.err;
      const std::string file = c.form == "int8 IR" ? fmt::format("color_neg/openvino/{}_int8.xml", model)
                                                   : fmt::format("color_neg/{}.onnx", model);
      // The path shows that the model was unpacked into a folder of its own under the temporary
      // folder. Its six random characters are matched by pattern, and the doubled braces become
      // single ones after formatting.
      EXPECT_TRUE(std::regex_match(
          r.line_starting(fmt::format("[linter-worker] '{}' ✓", model)),
          std::regex(fmt::format(
              R"(\[linter-worker\] '{}' ✓ backend: OpenVINO {} \| {} \| {}/ostrel-linter-models-[A-Za-z0-9]{{6}}/{})",
              model, c.device, c.form, scratch.string(), file))))
          << r.err;
      EXPECT_TRUE(
          std::regex_match(r.line_starting(fmt::format("[linter-worker] '{}' backend ready", model)),
                           std::regex(fmt::format(R"(\[linter-worker\] '{}' backend ready in [0-9]+ ms)", model))));
    }
    const std::string calls = file_text(log);
    size_t reshapes = 0;
    for (const auto& line : lines_of(calls))
      reshapes += std::regex_match(line, std::regex(R"(ov_model_reshape_single_input .*_int8\.xml \[1,3,512,512\])"));
    // Two models are loaded, so the NPU case has one reshape for each and the other cases have
    // none.
    EXPECT_EQ(reshapes, c.reshaped ? 2u : 0u) << calls;
    EXPECT_NE(calls.find(fmt::format("ov_core_set_property {} PERFORMANCE_HINT=THROUGHPUT", c.device)),
              std::string::npos);
  }
}

TEST(WorkerProgram, DeviceThatFailsToCompileFallsBackToTheCpu) {
  const auto scratch = fresh_test_folder("tmp");
  const WorkerRun r = run_worker(test_models_program(), {"--check"},
                                 fake() + " FAKE_OV_DEVICES=CPU,GPU FAKE_OV_FAIL_COMPILE=GPU", scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* model : {"dust", "scratches"}) {
    // Both models print the retry line, so the fallback happens model by model and the failure of
    // one does not move the other straight to the CPU.
    EXPECT_TRUE(
        r.has_line(fmt::format("[linter-worker] '{}': OpenVINO GPU failed (GENERAL_ERROR: the stand-in cannot "
                               "compile for GPU); retrying on CPU",
                               model)))
        << r.err;
    // The retry keeps the f32 ONNX form picked for the GPU. A CPU chosen from the start would have
    // had the int8 IR.
    EXPECT_NE(r.line_starting(fmt::format("[linter-worker] '{}' ✓ backend: OpenVINO CPU | f32 ONNX | ", model)), "")
        << r.err;
  }
}

TEST(WorkerProgram, CheckReportsOkWithItsTimeAndMemory) {
  const auto scratch = fresh_test_folder("tmp");
  const WorkerRun r =
      run_worker(test_models_program(), {"--check", "--model", "scratches", "--stream"}, fake(), scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.lines.back(),
                               std::regex(R"(\[linter-worker\] check: ok \([0-9]+ ms\) rss=[0-9]+MiB hwm=[0-9]+MiB)")))
      << r.lines.back();
  // "--model" does not change what the check loads.
  EXPECT_TRUE(r.has_line("[linter-worker] 'dust': compiling int8 IR for OpenVINO CPU")) << r.err;
  EXPECT_TRUE(r.has_line("[linter-worker] 'scratches': compiling int8 IR for OpenVINO CPU")) << r.err;
  // The count must be exactly two, in step with the two models the check compiles, although one
  // was named.
  EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "[OpenVINO] 2 parallel streams"), 2);
}

TEST(WorkerProgram, ProbeRunsAfterStartUpAndWinsOverCheck) {
  const auto scratch = fresh_test_folder("tmp");
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--probe"}, {"--probe", "--check"}}) {
    const WorkerRun r = run_worker(test_models_program(), words, fake(), scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    // The probe has nothing to do on Linux and ends well with this one line, also when "--check"
    // is given.
    EXPECT_EQ(r.lines.back(), "[probe] the CoreML probe only applies to macOS");
    EXPECT_EQ(r.line_starting("[linter-worker] 'dust'"), "") << "the probe compiles nothing";
  }
  // Without a runtime the probe fails as the check does, because start-up searches for OpenVINO
  // before the mode is run.
  const WorkerRun missing = run_worker(test_models_program(), {"--probe"}, "", scratch);
  EXPECT_EQ(missing.status, 3);
  EXPECT_NE(missing.lines.back().find("✗ the OpenVINO runtime (2026.2.0) is not installed: "), std::string::npos);
}

TEST(WorkerProgram, UnsupportedComputersEndWithStatusThree) {
  const auto scratch = fresh_test_folder("tmp");
  const auto out = fresh_test_folder("scan");
  struct Case {
    std::string program;
    std::vector<std::string> words;
    std::string env;
    std::string last;
  };
  // Three causes share status 3: a build without models, a model OpenVINO cannot read, and a
  // processor it cannot compile for. The "foo" reason goes on with a path that differs between
  // runs, so the table holds just its beginning.
  const Case cases[] = {
      {shipped_program(),
       {"--check"},
       fake(),
       "[linter-worker] ✗ the dust and scratch models are not part of this build"},
      {test_models_program(),
       {"--stream", "--out-dir", out.string(), "--model", "foo"},
       fake(),
       fmt::format("[linter-worker] ✗ the 'foo' model could not be compiled by OpenVINO on this CPU: NETWORK_NOT_READ: "
                   "the stand-in cannot read model ")},
      {test_models_program(),
       {"--check"},
       fake() + " FAKE_OV_FAIL_COMPILE=CPU",
       "[linter-worker] ✗ the 'dust' model could not be compiled by OpenVINO on this CPU: GENERAL_ERROR: the stand-in "
       "cannot compile for CPU"},
  };
  for (const auto& c : cases) {
    const WorkerRun r = run_worker(c.program, c.words, c.env, scratch);
    EXPECT_EQ(r.status, 3) << r.err;
    // Cutting the last line to the length of the expected text makes this a comparison of
    // beginnings.
    EXPECT_EQ(r.lines.back().substr(0, c.last.size()), c.last) << r.err;
    // The reason must be given once, so a second "✗" line from another layer would fail the case.
    EXPECT_EQ(std::count_if(r.lines.begin(), r.lines.end(),
                            [](const std::string& l) { return l.find("✗") != std::string::npos; }),
              1);
  }
  // The search comes before the models.
  const WorkerRun r = run_worker(shipped_program(), {"--check"}, fake(), scratch);
  EXPECT_NE(r.line_starting("[linter-worker] OpenVINO 2026.2.0-stand-in from "), "") << r.err;
}

TEST(WorkerProgram, StreamMakesItsOutDirAndReportsReady) {
  const auto scratch = fresh_test_folder("tmp");
  // Neither "deeper" nor "roll" exists yet, so the worker has to create both levels.
  const auto scan = fresh_test_folder("scan") / "deeper" / "roll";
  const WorkerRun r = run_worker(test_models_program(), {"--stream", "-d", scan.string(), "-m", "dust,scratches,dust"},
                                 fake(), scratch);
  EXPECT_TRUE(std::filesystem::is_directory(scan));
  // The order of the list is kept and a repeated name is loaded again, so dust appears twice.
  const std::vector<std::string> loading{"[linter-worker] loading dust model",
                                         "[linter-worker] loading scratches model",
                                         "[linter-worker] loading dust model"};
  std::vector<std::string> seen;
  for (const auto& l : r.lines)
    if (l.rfind("[linter-worker] loading ", 0) == 0) seen.push_back(l);
  EXPECT_EQ(seen, loading);
  EXPECT_TRUE(
      std::regex_match(r.line_starting("[linter-worker] ready for stream"),
                       std::regex(R"(\[linter-worker\] ready for stream after [0-9]+ ms rss=[0-9]+MiB hwm=[0-9]+MiB)")))
      << r.err;

  // A plain file stands where a parent folder is needed, so creating the folder below it fails
  // with "Not a directory", error 20 on Linux.
  const auto blocker = fresh_test_folder("blocked") / "file";
  std::ofstream(blocker) << "x";
  const WorkerRun blocked =
      run_worker(test_models_program(), {"--stream", "-d", (blocker / "roll").string()}, fake(), scratch);
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.lines.back(), fmt::format("[linter-worker] creating out-dir {}: Not a directory (os error 20)",
                                              (blocker / "roll").string()));
  // The output folder is made before the models are loaded, so a bad path is reported without
  // waiting for them to compile.
  EXPECT_EQ(blocked.line_starting("[linter-worker] loading"), "");
}

TEST(WorkerProgram, TemporaryModelsFolderIsGoneAfterEveryEnding) {
  const auto scan = fresh_test_folder("scan");
  const auto blocker = fresh_test_folder("blocked") / "file";
  std::ofstream(blocker) << "x";
  struct Case {
    std::vector<std::string> words;
    std::string env;
    int status;
    bool compiles;
  };
  // The table covers success, failures before any compiling, and failures during it. With GPU and
  // CPU both refused, the retry fails as well. With "dust,foo" the first model is already compiled
  // when the second fails. The plain stream ends with status 1 after its models are ready.
  const Case cases[] = {
      {{"--check"}, "", 0, true},
      {{"--probe"}, "", 0, false},
      {{"--check"}, "FAKE_OV_FAIL_COMPILE=CPU", 3, true},
      {{"--check"}, "FAKE_OV_FAIL_COMPILE=GPU,CPU FAKE_OV_DEVICES=GPU", 3, true},
      {{"--stream", "-d", scan.string(), "-m", "dust,foo"}, "", 3, true},
      {{"--stream", "-d", (blocker / "x").string()}, "", 1, false},
      {{"--stream", "-d", scan.string()}, "", 1, true},
      {{"-i", "in.png", "-o", "out.png"}, "", 1, false},
  };
  for (const auto& c : cases) {
    // A new temporary folder for each case ties whatever is left in it to that one run.
    const auto scratch = fresh_test_folder("tmp");
    // The log lies beside the temporary folder and not in it, or the emptiness check below would
    // find the log itself.
    const auto log = scratch.parent_path() / "calls.log";
    std::filesystem::remove(log);
    const WorkerRun r = run_worker(test_models_program(), c.words,
                                   fake() + " FAKE_OV_LOG=" + shell_quoted(log.string()) + " " + c.env, scratch);
    EXPECT_EQ(r.status, c.status) << r.err;
    // OpenVINO read the models there, and nothing is left.
    if (c.compiles) {
      // Without this proof that the models were read from under the temporary folder, its being
      // empty afterwards would say nothing about clean-up.
      EXPECT_NE(file_text(log).find("ov_core_read_model " + scratch.string() + "/ostrel-linter-models-"),
                std::string::npos);
    }
    // Checked for the cases that compile nothing too, since those runs must not leave a folder
    // behind either.
    EXPECT_TRUE(folder_empty(scratch)) << c.env << "\n" << r.err;
  }
}

}  // namespace
}  // namespace ostrel::testing
