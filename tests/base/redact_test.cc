#include "base/redact.h"

#include <gtest/gtest.h>

#include "base/strings.h"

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
      {"tls.private-key", true},
      // "pass" as a word, or a last word ending in it.
      {"db.pass", true},
      {"DB_PASS", true},
      {"dbPass", true},
      {"pass2", true},
      {"passphrase", true},
      {"app.pass.word", true},
      {"storepass", true},
      {"keystore.KEYPASS", true},
      {"passenger.count", false},
      {"java.class.path", false},
      {"compass.url", false},
      // "pwd" as a word, except the shell's working folders.
      {"pwd", true},
      {"Pwd", true},
      {"db.pwd", true},
      {"DB_PWD", true},
      {"oldPwd", true},
      {"PWD", false},
      {"OLDPWD", false},
      {"pwdfile.count", false},
      // Option prefixes and escapes are no part of the name.
      {"-Dpwd", true},
      {"-DPWD", false},
      {"--client-secret", true},
      {"db.pass\\", true},
      {" PWD ", false},
      {"vorn.home", false},
      {"java.version", false},
      {"user.name", false},
      {"api.url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSecretName(c.name), c.secret) << c.name;
}

// Every masking rule, through the function each kind of text the tool keeps goes through.
TEST(RedactTest, MaskingRules) {
  enum Form { kArguments, kAssignment, kText };
  struct Case {
    Form form;
    std::vector<std::string> in;  // one text, or a process's argument vector
    std::string want;             // the argument vector joined by spaces
  } cases[] = {
      // Command lines are masked per argument: a value with spaces is hidden whole.
      {kArguments,
       {"java", "-Dapp.password=hunter two", "-jar", "x.jar"},
       "java -Dapp.password=******** -jar x.jar"},
      {kArguments,
       {"java", "-Dvorn.home=/opt/vorn", "-jar", "x.jar"},
       "java -Dvorn.home=/opt/vorn -jar x.jar"},
      {kArguments, {"java", "-DAPI_KEY=a=b", "-Dx.token="}, "java -DAPI_KEY=******** -Dx.token=********"},
      {kArguments,
       {"java", "-Ddb.pass=x", "-DPWD=/home/a", "-Dpwd=y"},
       "java -Ddb.pass=******** -DPWD=/home/a -Dpwd=********"},
      {kArguments,
       {"java", "-jar", "a.jar", "--token=a b", "--port=80"},
       "java -jar a.jar --token=******** --port=80"},
      {kArguments,
       {"app", "--password", "hunter two", "--user", "bob"},
       "app --password ******** --user bob"},
      {kArguments, {"keytool", "-storepass", "changeit", "-v"}, "keytool -storepass ******** -v"},
      {kArguments, {"app", "--password", "--verbose", "x"}, "app --password --verbose x"},
      {kArguments, {"java", "-Dpassword", "-jar", "x"}, "java -Dpassword -jar x"},  // no value to hide
      {kArguments,
       {"java", "-Ddb.url=jdbc:postgresql://u:secret@host/db"},
       "java -Ddb.url=jdbc:postgresql://u:********@host/db"},
      {kArguments, {"app", "db.password=x y"}, "app db.password=********"},
      {kArguments, {"app", "http://u:p@h/x?a=b&token=c"}, "app http://u:********@h/x?a=b&token=********"},
      // Environment entries and property lines: the name decides, and the value is searched.
      {kAssignment, {"PWD=/root"}, "PWD=/root"},
      {kAssignment, {"OLDPWD=/tmp"}, "OLDPWD=/tmp"},
      {kAssignment, {"DB_PASS=x=y"}, "DB_PASS=********"},
      {kAssignment,
       {"TLS_PRIVATE_KEY=-----BEGIN KEY-----\nabc\n-----END KEY-----"},
       "TLS_PRIVATE_KEY=********"},
      {kAssignment, {"HTTPS_PROXY=http://u:p%40ss@proxy:3128/"}, "HTTPS_PROXY=http://u:********@proxy:3128/"},
      {kAssignment,
       {"JAVA_OPTS=-Xmx1g -Dapp.password=hunter two -Dx=y"},
       "JAVA_OPTS=-Xmx1g -Dapp.password=******** -Dx=y"},
      {kAssignment, {"vorn.secret.key = v"}, "vorn.secret.key =********"},
      // System properties as jcmd lists them, with the escapes of a properties file.
      {kAssignment,
       {"db.url=jdbc\\:postgresql\\://u\\:sec@host/db"},
       "db.url=jdbc\\:postgresql\\://u\\:********@host/db"},
      {kAssignment,
       {"sun.java.command=app.jar --token\\=abc more"},
       "sun.java.command=app.jar --token\\=********"},
      // Performance counters quote their values.
      {kAssignment,
       {"java.rt.vmArgs=\"-Dapp.password=hunter two -Ddb.url=jdbc:postgresql://u:sec@host/db\""},
       "java.rt.vmArgs=\"-Dapp.password=******** -Ddb.url=jdbc:postgresql://u:********@host/db\""},
      {kAssignment, {"sun.rt.javaCommand=\"Main\""}, "sun.rt.javaCommand=\"Main\""},
      {kAssignment, {"plain line"}, "plain line"},
      // Free text: URLs and connection strings.
      {kText, {"jdbc:postgresql://u:secret@host/db"}, "jdbc:postgresql://u:********@host/db"},
      {kText, {"https://u:p@ss@host/x"}, "https://u:********@host/x"},
      {kText, {"http://user@host/ and ftp://h:21/a@b"}, "http://user@host/ and ftp://h:21/a@b"},
      {kText,
       {"jdbc:sqlserver://db:1433;user=sa;password=s3cret;encrypt=true"},
       "jdbc:sqlserver://db:1433;user=sa;password=********;encrypt=true"},
      {kText,
       {"https://repo/x?user=a&access_token=abc&y=1"},
       "https://repo/x?user=a&access_token=********&y=1"},
      {kText, {"java -Ddb.password=s3cr3t -Dvorn.home=/v"}, "java -Ddb.password=******** -Dvorn.home=/v"},
      {kText, {""}, ""},
  };
  for (const auto& c : cases) {
    std::string got;
    switch (c.form) {
      case kArguments:
        got = CommandLine(c.in);
        break;
      case kAssignment:
        got = Assignment(c.in.front());
        break;
      case kText:
        got = Text(c.in.front());
        break;
    }
    EXPECT_EQ(got, c.want) << strings::Join(c.in, " | ");
  }
  EXPECT_EQ(Value("anypoint.token", "abc"), "********");
  EXPECT_EQ(Value("vorn.home", "/opt/vorn"), "/opt/vorn");
}

TEST(RedactTest, AssignmentLinesKeepLineEnds) {
  EXPECT_EQ(AssignmentLines("HOME=/root\nDB_PASSWORD=x=y\r\nvorn.secret.key = v\nplain line\n"),
            "HOME=/root\nDB_PASSWORD=********\r\nvorn.secret.key =********\nplain line\n");
  EXPECT_EQ(AssignmentLines("token=abc"), "token=********");
  EXPECT_EQ(AssignmentLines(""), "");
}

}  // namespace
}  // namespace gleaner::redact
