#include "base/redact.h"

#include <gtest/gtest.h>

namespace gleaner::redact {
namespace {

TEST(RedactTest, SecretNames) {
  struct Case {
    const char* name;
    bool secret;
  } cases[] = {
      {"db.password", true},
      {"DB_PASSWORD", true},
      {"ldap.Passwd", true},
      {"PWD", true},
      {"client.secret", true},
      {"auth.TOKEN", true},
      {"aws_credentials", true},
      {"apikey", true},
      {"service.api_key", true},
      {"my.api.key", true},
      {"AccessKey", true},
      {"s3.access_key", true},
      {"privateKey.file", true},
      {"tls.private_key", true},
      {"vorn.home", false},
      {"java.version", false},
      {"user.name", false},
      {"api.url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSecretName(c.name), c.secret) << c.name;
  EXPECT_EQ(Value("anypoint.token", "abc"), "********");
  EXPECT_EQ(Value("vorn.home", "/opt/vorn"), "/opt/vorn");
}

TEST(RedactTest, CommandLines) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"java -Dvorn.home=/opt/vorn -jar x.jar", "java -Dvorn.home=/opt/vorn -jar x.jar"},
      {"java -Ddb.password=s3cr3t -Dvorn.home=/v", "java -Ddb.password=******** -Dvorn.home=/v"},
      {"java -DAPI_KEY=a=b  -Dx.token=", "java -DAPI_KEY=********  -Dx.token=********"},
      {"java -jar app.jar --client.secret=xyz --port=80",
       "java -jar app.jar --client.secret=******** --port=80"},
      {"java -Dpassword", "java -Dpassword"},  // no value to hide
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLine(c.in), c.want) << c.in;
}

TEST(RedactTest, AssignmentLines) {
  EXPECT_EQ(AssignmentLines("HOME=/root\nDB_PASSWORD=x=y\r\nvorn.secret.key = v\nplain line\n"),
            "HOME=/root\nDB_PASSWORD=********\r\nvorn.secret.key =********\nplain line\n");
  EXPECT_EQ(AssignmentLines("token=abc"), "token=********");
  EXPECT_EQ(AssignmentLines(""), "");
}

}  // namespace
}  // namespace gleaner::redact
