// Second process for the forum tests: after its standard input ends, posts
// one article (titled with its process id) into forum 1, as a reply to
// <parent> when one is given; waits between tries sleep a millisecond.
//   forum_post_helper <base> [parent]
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "memo/forum_purge.h"
#include "platform/platform.h"
#include "store/install_paths.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  tlv::app_set_directories(argv[1]);
  platform::testing::set_sleep_hook([](int) { platform::sleep_milliseconds(1); });
  char c;
  while (platform::stdin_read(&c, 1) > 0) {
  }
  tlv::ForumArticle article;
  article.title.set(std::to_string(platform::process_id()).c_str());
  article.cretime.set("20260101000000");
  const int parent = argc > 2 ? std::atoi(argv[2]) : 0;
  // Twenty writers queue on the forum's file: a patient wait, in short steps.
  const int id = tlv::forum_post_article("1", article, parent, {.tries = 100000});
  if (id <= 0) return 1;
  platform::stdout_write(std::to_string(id) + "\n");
  return 0;
}
