#include "app/dispatch/HVLoggableText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HVEraseSecretsTest, OverwritesOnlyTheSecretsInPlace) {
  struct Case {
    std::string word;
    std::string erased;
  } cases[] = {
      {"vnc://bob:hunter2@host:5901/", "vnc://bob:xxxxxxx@host:5901/"},
      {"vnc://:s3cret@127.0.0.1", "vnc://:xxxxxx@127.0.0.1"},
      // The last "@" of the authority ends the user information.
      {"vnc://bob:p@ss@host", "vnc://bob:xxxx@host"},
      {"vnc://bob@host/?a=1", "vnc://bob@host/?a=1"},
      {"vnc://host/?vncPassword=pw1&fullscreen=yes", "vnc://host/?vncPassword=xxx&fullscreen=yes"},
      {"vnc://host/#token=tk&x=1?ticket=t1", "vnc://host/#token=xx&x=1?ticket=xx"},
      // Keys as the parameters read them: "+" a blank, escapes undone.
      {"vnc://host/?api%5Fkey=k1&my+password=p2", "vnc://host/?api%5Fkey=xx&my+password=xx"},
      {"vnc://host/?password", "vnc://host/?password"},
      {"vnc://host/?password=", "vnc://host/?password="},
      // An "@" past the authority is no user information.
      {"vnc://host/path:a@b", "vnc://host/path:a@b"},
      {"--password=hunter2", "--password=xxxxxxx"},
      {"  --zlog:token=abc", "  --zlog:token=xxx"},
      {"--zloglevel=debug", "--zloglevel=debug"},
      {"/tmp/session.hvrec", "/tmp/session.hvrec"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::string word = c.word;
    hvEraseSecrets(word.data());
    EXPECT_EQ(word, c.erased);
    EXPECT_EQ(word.size(), c.word.size());
  }
  hvEraseSecrets(nullptr);
}

}  // namespace
