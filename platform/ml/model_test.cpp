#include "ml/model.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>

#include "harness.h"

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
