#include "ml/model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "harness.h"
#include "ml/onnx.h"

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer crashes at exit while scanning the dynamic TLS of libtorch's OpenMP worker
// threads (a sanitizer fault, not a leak); this test process keeps libtorch single-threaded.
[[maybe_unused]] static const int kSingleThreadedTorch = setenv("OMP_NUM_THREADS", "1", 0);
#endif

using tovrin::ml::compileModel;
using tovrin::ml::DType;
using tovrin::ml::Model;
using tovrin::ml::ModelError;
using tovrin::ml::Tensor;
namespace fs = std::filesystem;

namespace {
std::string tiny(const std::string& name) {
  return tovrin::test::modelPath("ml_tiny/" + name + ".pt");
}
}  // namespace

TEST(MlModel, DictOutputsByNameWithHalfWidenedAndArgumentOrder) {
  auto m = Model::load(tiny("dict"));
  EXPECT_EQ(m->inputNames(), (std::vector<std::string>{"x", "y"}));
  // Values exact in half precision, including the largest finite half and a subnormal.
  std::vector<float> x{1.5f, -2.25f, 32752.0f, 2.98023224e-08f};
  auto out = m->run({{"y", Tensor({2, 2}, {1, 1, 1, 1})}, {"x", Tensor({2, 2}, x)}});
  ASSERT_EQ(out.count("sum"), 1u);
  ASSERT_EQ(out.count("half"), 1u);
  EXPECT_EQ(out["sum"].shape, (std::vector<int64_t>{2, 2}));
  EXPECT_FLOAT_EQ(out["sum"].data[0], 2.5f);
  EXPECT_FLOAT_EQ(out["sum"].data[1], -1.25f);
  std::vector<float> doubled{3.0f, -4.5f, 65504.0f, 5.96046448e-08f};
  EXPECT_EQ(out["half"].data, doubled);
}

TEST(MlModel, TupleAndSingleOutputsTakeCallerNames) {
  auto t = Model::load(tiny("tuple"));
  auto out = t->run({{"a", Tensor({3}, {1, 2, 3})}}, {"tripled", "total"});
  EXPECT_EQ(out["tripled"].data, (std::vector<float>{3, 6, 9}));
  EXPECT_EQ(out["total"].data, (std::vector<float>{6}));
  EXPECT_TRUE(out["total"].shape.empty());
  EXPECT_THROW(t->run({{"a", Tensor({3}, {1, 2, 3})}}, {"only"}), ModelError);

  auto s = Model::load(tiny("single"));
  auto one = s->run({{"a", Tensor({1, 1, 1, 2}, {5, 7})}});
  EXPECT_EQ(one["output0"].data, (std::vector<float>{4, 6}));
}

TEST(MlModel, ChannelsLastInputsKeepTheirValuesAndOrder) {
  // 4-D inputs handed over with their channels innermost: element-wise results come back in
  // the caller's planar order, value for value.
  tovrin::ml::ModelOptions options;
  options.channelsLast = true;
  auto m = Model::load(tiny("dict"), options);
  std::vector<float> x(12), y(12), sum(12);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(i);
    y[i] = static_cast<float>(100 * i);
    sum[i] = x[i] + y[i];
  }
  auto out = m->run({{"x", Tensor({1, 3, 2, 2}, x)}, {"y", Tensor({1, 3, 2, 2}, y)}});
  EXPECT_EQ(out["sum"].shape, (std::vector<int64_t>{1, 3, 2, 2}));
  EXPECT_EQ(out["sum"].data, sum);
}

TEST(MlModel, IntegerInputs) {
  auto m = Model::load(tiny("intin"));
  auto out = m->run({{"idx", Tensor({2}, {3, 4}, DType::Int64)}}, {"y"});
  EXPECT_EQ(out["y"].data, (std::vector<float>{3.5f, 4.5f}));
}

TEST(MlModel, BadInputsAndFilesGiveModelErrors) {
  auto m = Model::load(tiny("dict"));
  Tensor ok({2}, {1, 2});
  struct Case {
    const char* what;
    std::map<std::string, Tensor> inputs;
  } cases[] = {
      {"missing input", {{"x", ok}}},
      {"unknown input", {{"x", ok}, {"y", ok}, {"z", ok}}},
      {"data shorter than shape", {{"x", Tensor({3}, {1, 2})}, {"y", ok}}},
      {"model rejects shapes", {{"x", Tensor({3}, {1, 2, 3})}, {"y", Tensor({2}, {1, 2})}}},
  };
  for (auto& c : cases) {
    try {
      m->run(c.inputs);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const ModelError& e) {
      std::string msg = e.what();
      EXPECT_FALSE(msg.empty()) << c.what;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << c.what << ": " << msg;
    }
  }

  tovrin::test::TempDir dir;
  tovrin::test::writeFile(dir.file("broken.pt"), "not a torchscript archive");
  EXPECT_THROW(Model::load(dir.file("broken.pt")), ModelError);
  EXPECT_THROW(Model::load(dir.file("missing.pt")), ModelError);
  EXPECT_THROW(Model::load(dir.path().string()), ModelError);  // a folder
}

// ONNX networks (run by OpenCV): named inputs read from the file, outputs by name.
TEST(MlOnnxModel, RunsWithNamedInputsAndOutputs) {
  auto m = tovrin::ml::loadOnnxModel(tovrin::test::modelPath("ml_tiny/pair.onnx"));
  EXPECT_EQ(m->inputNames(), (std::vector<std::string>{"x", "y"}));
  // A size other than the one the network was saved with: it takes any.
  std::vector<float> x(2 * 3), y(2 * 3, 10.0f);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i);
  auto all = m->run({{"x", Tensor({1, 1, 2, 3}, x)}, {"y", Tensor({1, 1, 2, 3}, y)}});
  ASSERT_EQ(all.count("sum"), 1u);
  ASSERT_EQ(all.count("scaled"), 1u);
  EXPECT_EQ(all["sum"].shape, (std::vector<int64_t>{1, 1, 2, 3}));
  EXPECT_EQ(all["sum"].data, (std::vector<float>{10, 11, 12, 13, 14, 15}));
  // Top-left output: weights 5 6 / 8 9 over x 0 1 / 3 4, plus 1.
  EXPECT_FLOAT_EQ(all["scaled"].data[0], 5 * 0 + 6 * 1 + 8 * 3 + 9 * 4 + 1);
  auto one = m->run({{"x", Tensor({1, 1, 2, 3}, x)}, {"y", Tensor({1, 1, 2, 3}, y)}}, {"scaled"});
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(one["scaled"].data, all["scaled"].data);
}

TEST(MlOnnxModel, RunsFromSeveralThreadsGiveWhatOneGives) {
  auto m = tovrin::ml::loadOnnxModel(tovrin::test::modelPath("ml_tiny/pair.onnx"));
  auto input = [](int k) {
    std::vector<float> v(64 * 64);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 7 + k) % 13);
    return Tensor({1, 1, 64, 64}, v);
  };
  std::vector<std::vector<float>> alone;
  for (int k = 0; k < 8; ++k) alone.push_back(m->run({{"x", input(k)}, {"y", input(k + 1)}}, {"scaled"})["scaled"].data);
  std::vector<std::vector<float>> together(8);
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([&, k] {
      for (int round = 0; round < 5; ++round)
        together[k] = m->run({{"x", input(k)}, {"y", input(k + 1)}}, {"scaled"})["scaled"].data;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(together, alone);
}

TEST(MlOnnxModel, BadInputsAndFilesGiveModelErrors) {
  auto m = tovrin::ml::loadOnnxModel(tovrin::test::modelPath("ml_tiny/pair.onnx"));
  Tensor ok({1, 1, 2, 2}, {1, 2, 3, 4});
  struct Case {
    const char* what;
    std::map<std::string, Tensor> inputs;
    std::vector<std::string> outputs;
  } cases[] = {
      {"missing input", {{"x", ok}}, {}},
      {"unknown input", {{"x", ok}, {"y", ok}, {"z", ok}}, {}},
      {"data shorter than shape", {{"x", Tensor({1, 1, 3, 3}, {1, 2})}, {"y", ok}}, {}},
      {"integer input", {{"x", Tensor({1, 1, 2, 2}, {1, 2, 3, 4}, DType::Int64)}, {"y", ok}}, {}},
      {"shapes the network cannot add", {{"x", Tensor({1, 1, 3, 3}, std::vector<float>(9))}, {"y", ok}}, {}},
      {"unknown output", {{"x", ok}, {"y", ok}}, {"nothing"}},
  };
  for (auto& c : cases) {
    try {
      m->run(c.inputs, c.outputs);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const ModelError& e) {
      std::string msg = e.what();
      EXPECT_FALSE(msg.empty()) << c.what;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << c.what << ": " << msg;
    }
  }
  // The network still runs after a failed run.
  EXPECT_EQ(m->run({{"x", ok}, {"y", ok}}, {"sum"})["sum"].data, (std::vector<float>{2, 4, 6, 8}));

  tovrin::test::TempDir dir;
  tovrin::test::writeFile(dir.file("broken.onnx"), "not an onnx network");
  std::string bytes = tovrin::test::readFile(tovrin::test::modelPath("ml_tiny/pair.onnx"));
  tovrin::test::writeFile(dir.file("cut.onnx"), bytes.substr(0, bytes.size() / 2));
  tovrin::test::writeFile(dir.file("empty.onnx"), "");
  for (const char* name : {"broken.onnx", "cut.onnx", "empty.onnx", "missing.onnx"}) {
    try {
      tovrin::ml::loadOnnxModel(dir.file(name));
      ADD_FAILURE() << name << ": loaded";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
  std::filesystem::create_directory(dir.file("folder.onnx"));
  EXPECT_THROW(tovrin::ml::loadOnnxModel(dir.file("folder.onnx")), ModelError);
}

TEST(MlModel, CompileWritesALoadableModelAtomically) {
  tovrin::test::TempDir dir;
  std::string dest = dir.file("compiled.pt");
  compileModel(tiny("single"), dest);
  auto m = Model::load(dest);
  auto out = m->run({{"a", Tensor({1, 1, 1, 2}, {5, 7})}});
  EXPECT_EQ(out["output0"].data, (std::vector<float>{4, 6}));

  // A second compile replaces the file; a failing one leaves the existing file alone and
  // no temporary file behind.
  compileModel(tiny("dict"), dest);
  EXPECT_EQ(Model::load(dest)->inputNames(), (std::vector<std::string>{"x", "y"}));
  tovrin::test::writeFile(dir.file("broken.pt"), "garbage");
  EXPECT_THROW(compileModel(dir.file("broken.pt"), dest), ModelError);
  EXPECT_EQ(Model::load(dest)->inputNames(), (std::vector<std::string>{"x", "y"}));
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2);  // compiled.pt and broken.pt
}

TEST(MlModel, NotesTravelWithTheCompiledModel) {
  tovrin::test::TempDir dir;
  std::string dest = dir.file("noted.pt");
  compileModel(tiny("single"), dest, {{"stamp.json", "{\"a\":1}"}});
  EXPECT_EQ(tovrin::ml::readModelNote(dest, "stamp.json"), std::optional<std::string>("{\"a\":1}"));
  EXPECT_EQ(tovrin::ml::readModelNote(dest, "other"), std::nullopt);
  EXPECT_EQ(tovrin::ml::readModelNote(tiny("single"), "stamp.json"), std::nullopt);
  tovrin::test::writeFile(dir.file("junk.pt"), "junk");
  EXPECT_EQ(tovrin::ml::readModelNote(dir.file("junk.pt"), "stamp.json"), std::nullopt);
  EXPECT_EQ(tovrin::ml::readModelNote(dir.file("none.pt"), "stamp.json"), std::nullopt);
  EXPECT_EQ(Model::load(dest)->run({{"a", Tensor({1, 1, 1, 1}, {2})}})["output0"].data,
            (std::vector<float>{1}));
}

namespace {

// The mapping of this process that holds `p`: its name ("[heap]", a path or empty) and its
// THPeligible line's value. (Unused in sanitizer builds, where the test that reads it skips.)
struct Mapping {
  std::string name;
  int hugePages = -1;
};

[[maybe_unused]] Mapping mappingOf(const void* p) {
  const auto at = reinterpret_cast<uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  Mapping found;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long from = 0, to = 0;
    char name[512] = "";
    if (std::sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %*s %511s", &from, &to, name) >= 2 &&
        line.find('-') < line.find(' ')) {
      if (inside) break;
      inside = at >= from && at < to;
      if (inside) found.name = name;
    } else if (inside && line.rfind("THPeligible:", 0) == 0) {
      found.hugePages = std::atoi(line.c_str() + 12);
    }
  }
  return found;
}

}  // namespace

// Blocks of megabytes, freed, stay in the heap for the next run instead of going back to the
// system, and the heap may have huge pages where the system offers them on request.
TEST(MlModel, FreedBuffersStayInAHeapWithHugePages) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no heap of its own";
#else
  tovrin::ml::keepFreedBuffers();
  tovrin::ml::keepFreedBuffers();  // the first call does the work; a second changes nothing
  void* block = std::malloc(24 << 20);
  ASSERT_NE(block, nullptr);
  // Looked at in its middle: its first bytes may lie in the heap's first, unaligned 2 MB,
  // which no huge page can cover.
  const Mapping m = mappingOf(static_cast<char*>(block) + (12 << 20));
  EXPECT_EQ(m.name, "[heap]");
  std::ifstream modeFile("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode((std::istreambuf_iterator<char>(modeFile)), std::istreambuf_iterator<char>());
  // (Kernels without huge pages, or too old to say, have no mode file or no THPeligible line.)
  if (!mode.empty() && mode.find("[never]") == std::string::npos && m.hugePages >= 0) {
    EXPECT_EQ(m.hugePages, 1);
  }
  std::free(block);
  void* again = std::malloc(24 << 20);
  EXPECT_EQ(again, block);
  std::free(again);
#endif
}

// A thread's freed block is there for any other thread's next run: every thread allocates from
// the one heap (the decoder's threads, the runtime's workers and the caller's own would
// otherwise each keep their largest use apart). Checked in a fresh process, as a tool starts:
// the threads of tests run before this one would have left heaps of their own behind.
TEST(MlModel, FreedBuffersAreSharedByEveryThread) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no heap of its own";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto shared = [] {
    tovrin::ml::keepFreedBuffers();
    void* block = nullptr;
    std::string heap;
    std::thread([&] {
      block = std::malloc(24 << 20);
      if (block) heap = mappingOf(static_cast<char*>(block) + (12 << 20)).name;
      std::free(block);
    }).join();
    void* again = std::malloc(24 << 20);
    std::fprintf(stderr, "the thread's block: %s; taken again: %s\n", heap.empty() ? "outside the heap" : heap.c_str(),
                 again == block ? "yes" : "no");
    std::free(again);
    return block && heap == "[heap]" && again == block;
  };
  EXPECT_EXIT(std::exit(shared() ? 0 : 1), testing::ExitedWithCode(0), "block: \\[heap\\]; taken again: yes");
#endif
}
