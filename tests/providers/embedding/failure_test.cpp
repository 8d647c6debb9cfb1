// Abnormal ends: an exception escaping a model call breaks the model's lock for good,
// and a failing blocking task becomes a Provider error.
#include <gtest/gtest.h>

#include <stdexcept>

#include "providers/embedding/embed_blocking.hpp"
#include "providers/embedding/model_lock.hpp"

namespace quillmere::providers::embedding {
namespace {

TEST(ModelLock, AnEscapedExceptionBreaksTheLockForGood) {
  ModelLock lock;
  auto ok = [] { return Result<int>(7); };
  auto ordinary_error = [] { return Result<int>(fail(Error::provider("embedding failed: x"))); };
  auto throws = []() -> Result<int> { throw std::runtime_error("boom"); };

  EXPECT_EQ(lock.run(ok, "poisoned", "failed: "), 7);
  EXPECT_EQ(lock.run(ordinary_error, "poisoned", "failed: ").error().message(),
            "embedding failed: x");
  EXPECT_EQ(lock.run(ok, "poisoned", "failed: "), 7);  // ordinary errors do not break it
  EXPECT_EQ(lock.run(throws, "poisoned", "failed: ").error(), Error::provider("failed: boom"));
  EXPECT_EQ(lock.run(ok, "poisoned", "failed: ").error(), Error::provider("poisoned"));
}

class ThrowingProvider final : public EmbeddingProvider {
 public:
  std::string_view model_name() const override { return "throwing"; }
  size_t dim() const override { return 1; }
  Result<std::vector<Embedding>> embed(const std::vector<std::string>&) const override {
    throw std::runtime_error("worker died");
  }
};

TEST(EmbedBlocking, AFailedTaskIsAProviderError) {
  auto result = embed_blocking(std::make_shared<ThrowingProvider>(), {"x"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::provider("embedding task failed: worker died"));
}

}  // namespace
}  // namespace quillmere::providers::embedding
