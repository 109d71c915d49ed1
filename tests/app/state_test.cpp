/*
 * Checks a store that holds one shared object per type: lookup goes by type alone, a type not held
 * gives a null pointer, and a second object of a held type is refused with false while the first
 * stays.
 */
#include "app/state.h"

#include <gtest/gtest.h>

#include <string>

namespace tallow::app {
namespace {

struct ProfileState {
  std::string key;
};
struct DbState {
  int id = 0;
};

TEST(AppStateTest, ObjectsAreFoundByTypeAndTheFirstRegistrationStays) {
  AppState state;
  EXPECT_EQ(state.try_get<ProfileState>(), nullptr);
  auto first = std::make_shared<ProfileState>(ProfileState{"user-1"});
  EXPECT_TRUE(state.manage(first));
  EXPECT_FALSE(state.manage(std::make_shared<ProfileState>(ProfileState{"user-2"})));
  EXPECT_EQ(state.try_get<ProfileState>(), first.get());
  EXPECT_EQ(state.try_get<DbState>(), nullptr);  // types are told apart
  state.manage(std::make_shared<DbState>(DbState{3}));
  EXPECT_EQ(state.try_get<DbState>()->id, 3);
  EXPECT_EQ(state.try_get<ProfileState>()->key, "user-1");
}

}  // namespace
}  // namespace tallow::app
