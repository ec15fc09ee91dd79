/* The memory every program linked with the system's libcurl needs: one
 * HTTPS GET of a catalogue, with the CA store from SSL_CERT_FILE as the
 * installer takes it, the body thrown away. It then prints "ready" and
 * waits for a line on standard input, so its high-water mark is read at
 * the same point as the installer's, at its closing pause. */
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>

static size_t discard(char *data, size_t size, size_t n, void *user) {
  (void)data;
  (void)user;
  return size * n;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: curl_alone URL\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL *easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, argv[1]);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  const char *ca = getenv("SSL_CERT_FILE");
  if (ca && *ca) curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
  CURLcode rc = curl_easy_perform(easy);
  if (rc != CURLE_OK) {
    fprintf(stderr, "curl_alone: %s\n", curl_easy_strerror(rc));
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  char line[16];
  if (!fgets(line, sizeof line, stdin)) line[0] = 0;
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  return 0;
}
