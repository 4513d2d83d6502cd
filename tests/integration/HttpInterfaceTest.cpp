#include "output/integration/HttpInterface.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/WaitFor.h"

namespace scale {
namespace {

using namespace std::chrono_literals;

// The interface on a free loopback port over a hub the test feeds, with
// actions that note what they were asked.
class HttpInterfaceTest : public ::testing::Test {
 protected:
  void Serve(HttpOptions options = {}) {
    options.port = 0;
    if (options.origins.empty()) options.origins = {"https://till.example"};
    HttpActions actions{[this] {
                          ++zeros;
                          return refusal;
                        },
                        [this] {
                          ++tares;
                          return refusal;
                        },
                        [this](const std::string& section, int32_t after) {
                          asked = section + " after " + std::to_string(after);
                          return std::vector<RecordedWeighing>{
                              {section, after + 1, ">  line", 1.25, "kg", "2026-12-15T14:03:05+00:00"}};
                        }};
    http = std::make_unique<HttpInterface>(hub, actions, options);
    std::string whyNot;
    ASSERT_TRUE(http->Start(whyNot)) << whyNot;
    client = std::make_unique<httplib::Client>("127.0.0.1", http->Port());
  }
  void TearDown() override {
    if (http) http->Stop();
  }

  IntegrationHub hub{[] { return int64_t{1000}; }, [] { return false; }};
  std::unique_ptr<HttpInterface> http;
  std::unique_ptr<httplib::Client> client;
  std::string refusal;
  int zeros = 0, tares = 0;
  std::string asked;
};

TEST_F(HttpInterfaceTest, WeightIsTheCurrentReadingAsJson) {
  hub.ShowConnection(true);
  hub.SetCaption(Control::SpeedButton_PRT, "Весовая платформа P7");
  hub.SetCaption(Control::Panel_Scale, "1,234 kg");
  hub.ShowStatus(StatusStable);
  Serve();
  const auto response = client->Get("/weight");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(response->body,
            "{\"text\": \"1,234 kg\", \"value\": 1.234, \"unit\": \"kg\", \"stable\": true, "
            "\"zero\": false, \"net\": false, \"tare_text\": \"\", \"source\": \"Весовая "
            "платформа P7\", \"connected\": true, \"age_ms\": 0}");
}

TEST_F(HttpInterfaceTest, WeighingsAndCommandsGoThroughTheActions) {
  Serve();
  auto response = client->Get("/weighings?section=S%201&after=4");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(asked, "S 1 after 4");
  EXPECT_NE(response->body.find("\"number\": 5"), std::string::npos) << response->body;
  EXPECT_EQ(response->body.front(), '[');
  response = client->Get("/weighings?after=four");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 400);

  response = client->Post("/zero", "", "text/plain");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(zeros, 1);
  refusal = "network scales take no zero or tare command";
  response = client->Post("/tare", "", "text/plain");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 409);
  EXPECT_NE(response->body.find(refusal), std::string::npos);
  EXPECT_EQ(tares, 1);
}

TEST_F(HttpInterfaceTest, EventStreamCarriesEachChangeAndEachRecord) {
  hub.ShowConnection(true);
  Serve();
  std::mutex receiving;
  std::string received;
  std::thread events([&] {
    client->Get("/events", [&](const char* data, size_t length) {
      std::lock_guard lock(receiving);
      received.append(data, length);
      return received.find("event: weighing") == std::string::npos;
    });
  });
  // The stream stands once its first event, the reading at once, came.
  EXPECT_TRUE(testing::WaitFor([&] {
    std::lock_guard lock(receiving);
    return received.find("event: weight\n") != std::string::npos;
  }, 5s));
  hub.SetCaption(Control::Panel_Scale, "2,000 kg");
  hub.Recorded({"S", 9, ">  line", 2.0, "kg", ""});
  events.join();
  EXPECT_NE(received.find("event: weight\ndata: {\"text\": \"\""), std::string::npos)
      << "the reading at once";
  EXPECT_NE(received.find("\"text\": \"2,000 kg\""), std::string::npos) << received;
  EXPECT_NE(received.find("\"number\": 9"), std::string::npos) << received;
}

TEST_F(HttpInterfaceTest, TokenIsRequiredWhenSetAndElsewhereThanOnLoopback) {
  HttpOptions options;
  options.token = "s3cret-token";
  Serve(options);
  auto response = client->Get("/weight");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 401);
  response = client->Get("/weight", {{"Authorization", "Bearer wrong-token!"}});
  EXPECT_EQ(response->status, 401);
  response = client->Get("/weight", {{"Authorization", "Bearer s3cret-token"}});
  EXPECT_EQ(response->status, 200);

  HttpOptions open;
  open.address = "10.1.2.3";
  HttpInterface elsewhere(hub, {}, open);
  std::string whyNot;
  EXPECT_FALSE(elsewhere.Start(whyNot));
  EXPECT_NE(whyNot.find("Http_Token"), std::string::npos) << whyNot;
}

TEST_F(HttpInterfaceTest, BrowserPagesOfTheListedOriginsMayReadButNeverSend) {
  Serve();
  auto response = client->Get("/weight", {{"Origin", "https://till.example"}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Access-Control-Allow-Origin"), "https://till.example");
  response = client->Get("/weight", {{"Origin", "https://elsewhere.example"}});
  EXPECT_EQ(response->status, 403);
  response = client->Post("/tare", {{"Origin", "https://till.example"}}, "", "text/plain");
  EXPECT_EQ(response->status, 403);
  EXPECT_EQ(tares, 0) << "no page sends a command";

  response = client->Options("/weight", {{"Origin", "https://till.example"},
                                         {"Access-Control-Request-Method", "GET"},
                                         {"Access-Control-Request-Private-Network", "true"}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 204);
  EXPECT_EQ(response->get_header_value("Access-Control-Allow-Private-Network"), "true");
}

// What the interface answers to these bytes on a connection of their own.
std::string RawExchange(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    timeval wait{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(got));
  }
  close(fd);
  return answer;
}

TEST_F(HttpInterfaceTest, BadRequestsGetAClearClientError) {
  Serve();
  struct Case {
    const char* request;
    const char* status;
  };
  const std::string longTarget = "GET /" + std::string(9000, 'w') + " HTTP/1.1\r\n\r\n";
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400"},
      {"GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404"},
      {"DELETE /weight HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 4"},
      {longTarget.c_str(), "HTTP/1.1 414"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request).substr(0, 40));
    const std::string answer = RawExchange(http->Port(), c.request);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer.substr(0, 80);
  }
  const auto response = client->Get("/weight");
  ASSERT_TRUE(response) << "still serving";
  EXPECT_EQ(response->status, 200);
}

TEST_F(HttpInterfaceTest, EventStreamsBeyondTheLimitAreRefused) {
  Serve();
  std::atomic<int> open{0};
  std::vector<std::unique_ptr<httplib::Client>> readers;
  std::vector<std::thread> streams;
  for (int i = 0; i < HttpInterface::MaxEventStreams; ++i) {
    readers.push_back(std::make_unique<httplib::Client>("127.0.0.1", http->Port()));
    streams.emplace_back([&, reader = readers.back().get()] {
      bool counted = false;
      reader->Get("/events", [&](const char*, size_t) {
        if (!counted) ++open;
        counted = true;
        return hub.LastSequence() == 0;  // until the test's one event
      });
    });
  }
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (open < HttpInterface::MaxEventStreams && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(open, HttpInterface::MaxEventStreams);
  const auto response = client->Get("/events");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 503);
  hub.ShowConnection(true);  // an event ends each stream
  for (std::thread& stream : streams) stream.join();
}

}  // namespace
}  // namespace scale
