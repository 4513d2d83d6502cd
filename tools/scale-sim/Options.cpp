/*
 * Turns the command line into one Options value, or an error text and nothing. ParseOptions walks
 * the arguments once, storing each value as it comes and stopping at the first mistake; rules that
 * involve several options wait until the walk is over, so the order of options does not matter to
 * them. Numbers go through WholeNumber, and step texts through AddScript, which hands them to
 * ParseScript and gathers the result. HelpText is a separate fixed text that has to be kept in
 * line with the parser by hand.
 */
#include "tools/scale-sim/Options.h"

#include <arpa/inet.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace scale::sim {

namespace {

std::optional<long> WholeNumber(std::string_view text, long lowest, long highest) {
  long value = 0;
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "5001x" stops early at the x, an empty text is an error, and
  // a value too big for long reports a problem as well.
  if (problem != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

bool AddScript(std::string_view text, const std::string& where, Options& options,
               std::string& error) {
  std::string problem;
  // Steps are parsed before options is touched, so a faulty script adds nothing.
  const std::optional<std::vector<Step>> steps = ParseScript(text, problem);
  if (!steps) {
    error = where + ": " + problem;
    return false;
  }
  // Appended, so the steps of several --script and --script-file options follow one another in
  // command-line order.
  options.script.insert(options.script.end(), steps->begin(), steps->end());
  return true;
}

}  // namespace

std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error) {
  Options options;
  // Counted because kind starts as Serial and can't tell a chosen serial scale from no choice.
  // --protocol 1 --registrar gives 2 and is refused below, as is the same choice made twice.
  int kinds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const bool hasValue = i + 1 < argc;
    // Moves i on to the value, so it may be called only once per option and only after hasValue
    // was checked; otherwise argv would be read past its last argument. The value is taken as it
    // stands: --device --link makes "--link" the device path.
    const auto value = [&]() -> std::string_view { return argv[++i]; };
    // The returned nullopt converts to the empty result of ParseOptions, so a branch can fail in
    // one return.
    const auto needsValue = [&] {
      error = std::string(option) + " needs a value";
      return std::nullopt;
    };
    if (option == "--help" || option == "-h") {
      // Parsing goes on, so a mistake in a later option still ends in an error instead of the
      // help.
      options.help = true;
    } else if (option == "--protocol") {
      if (!hasValue) return needsValue();
      const std::optional<long> number = WholeNumber(value(), 1, 4);
      if (!number) {
        error = "--protocol takes 1, 2, 3 or 4";
        return std::nullopt;
      }
      options.kind = ScaleKind::Serial;
      options.protocol = static_cast<int>(*number);
      ++kinds;
    } else if (option == "--printing-scale") {
      options.kind = ScaleKind::PrintingScale;
      ++kinds;
    } else if (option == "--registrar") {
      options.kind = ScaleKind::Registrar;
      ++kinds;
    } else if (option == "--device") {
      if (!hasValue) return needsValue();
      options.device = value();
    } else if (option == "--link") {
      if (!hasValue) return needsValue();
      options.link = value();
    } else if (option == "--bind") {
      if (!hasValue) return needsValue();
      // inet_pton needs a terminated string, which a string_view does not promise. It takes dotted
      // IPv4 only, no host names, and stores the address in network byte order as in_addr expects.
      const std::string address(value());
      if (inet_pton(AF_INET, address.c_str(), &options.bind) != 1) {
        error = "--bind takes an IPv4 address such as 127.0.0.2";
        return std::nullopt;
      }
    } else if (option == "--port") {
      if (!hasValue) return needsValue();
      const std::optional<long> number = WholeNumber(value(), 1, 65535);
      if (!number) {
        error = "--port takes a port number 1..65535";
        return std::nullopt;
      }
      // The range check keeps the value within uint16_t. It stays in host byte order here;
      // BoundSocket does its own htons.
      options.port = static_cast<uint16_t>(*number);
    } else if (option == "--interval") {
      if (!hasValue) return needsValue();
      // 0 is refused here; in Options it stands for the kind's own pace.
      const std::optional<long> number = WholeNumber(value(), 1, 60000);
      if (!number) {
        error = "--interval takes milliseconds 1..60000";
        return std::nullopt;
      }
      options.intervalMs = static_cast<int>(*number);
    } else if (option == "--script") {
      if (!hasValue) return needsValue();
      if (!AddScript(value(), "--script", options, error)) return std::nullopt;
    } else if (option == "--script-file") {
      if (!hasValue) return needsValue();
      const std::string path(value());
      std::ifstream file(path);
      if (!file) {
        error = "cannot read " + path;
        return std::nullopt;
      }
      // The file is read whole, as ParseScript takes one text; its errors are prefixed with the
      // path.
      std::ostringstream text;
      text << file.rdbuf();
      if (!AddScript(text.str(), path, options, error)) return std::nullopt;
    } else if (option == "--stdin") {
      options.readStdin = true;
    } else if (option == "--verbose" || option == "-v") {
      options.verbose = true;
    } else {
      error = "unknown option " + std::string(option);
      return std::nullopt;
    }
  }
  // Comes before the checks below, so that --help works without a scale being chosen.
  if (options.help) return options;
  if (kinds != 1) {
    error = "choose one scale: --protocol N, --printing-scale or --registrar";
    return std::nullopt;
  }
  // Checked after the walk, as --device may come before --registrar. An empty value counts as not
  // given, and --bind, --port and --interval are accepted for any kind.
  if ((!options.device.empty() || !options.link.empty()) && options.kind != ScaleKind::Serial) {
    error = "--device and --link are for a serial scale (--protocol N)";
    return std::nullopt;
  }
  return options;
}

// A raw string: line breaks and blanks stay as typed here. Ranges and defaults, such as port 5001,
// repeat what Options and ParseOptions hold, so change both together.
const char* HelpText() {
  return R"(Usage: scale-sim --protocol N [--device PATH] [--link PATH] [OPTION]...
  or:  scale-sim --printing-scale [--bind ADDRESS] [--port N] [OPTION]...
  or:  scale-sim --registrar [--bind ADDRESS] [--port N] [OPTION]...
Simulated TORVEL scale for trying and testing the display.

Serial scales (--protocol N):
  1  polled table scale: answers each poll 0x4A with status, unit, weight low,
     high, sign (the unit byte is 1 for grams in 0.1 g steps, else kilograms
     in 1 g steps)
  2  table scale sending 55 AA, weight low, high (grams), sign by itself
  3  platform: answers 'E' with the weight low byte and the high bits with
     the sign in bit 7, 'H' with the status byte and the unit code
  4  laboratory scale sending lines of 16 characters and CR LF by itself:
     "ST,GS   1.234 kg" - stable (ST) or not (US), gross (GS) or net (NT),
     a blank, the weight right-aligned in 10 characters
  --device PATH     serve that port, set to the protocol's line (1: 4800 8E1,
                    2: 4800 8N1, 3: 19200 8S1, 4: 9600 8N1); without it a new
                    pseudo-terminal is opened. Either way the port's path is
                    the first line of stdout
  --link PATH       make PATH a symbolic link to the port while the scale runs;
                    build/COM1 makes build/scale-display use it as COM1
  --interval MS     pace of the frames and lines of 2 and 4 (200 and 100 ms)

The status byte holds 0x80 stable, 0x40 at zero, 0x20 net. Under 1 and 3
the byte 14 zeroes the scale and 13 tares it; each is answered in place of
the poll it replaces (under 3 as the letter polled before it).

Network scales (UDP discovery on the port, answered from the bind address):
  --printing-scale  answers discovery as device type 1 and sends registration
                    reports (subkind 8) to everyone who discovered it, on a
                    "register" step
  --registrar       answers discovery as device type 2 and serves TCP on the
                    port: poll 0xA1 is answered with the weight, 0xA0 with
                    the tare (unit code 1 for kg in 1 g steps, 0 for g in
                    0.1 g steps, or the code given by "unit")
  --bind ADDRESS    address to serve on (default 0.0.0.0); several simulators
                    on several addresses make several scales
  --port N          UDP and TCP port (default 5001)

Once the scale is listening, the first line of stdout is ADDRESS:PORT.

Steps:
  weight KG         load on the platform in kilograms (may be negative)
  settle SECONDS    settling time: unstable for that long from now and after
                    every later weight change (default 0: stable at once)
  unit kg|g|CODE    unit the scale reports in; CODE is sent as it is
  sign +|-          turn the load positive or negative
  wait SECONDS      hold the later steps back that long
  zero              as the zero command: the reading becomes 0, tare dropped
  tare              as the tare command: the present gross becomes the tare
  register          printing scale: send a registration of the present net
                    weight (number counts up from 1; date and time now)
  operator N        printing scale: operator number (default 1)
  plu N             printing scale: PLU number (default 1)
  price RUB         printing scale: price per kilogram; the amount is price
                    times weight (default 0)
  unplug            as if the cable were pulled: the scale answers nothing and
                    sends nothing (no frames, lines, discovery answers or
                    registrations) until "plug"
  plug              the cable is back
  quit              end

Steps come one a line; on the command line they are separated by ';'. '#'
starts a comment.

Options for every scale:
  --script "STEPS"  steps to run from the start, e.g.
                    --script "weight 1.234;settle 2;wait 5;weight 0"
  --script-file F   steps from a file
  --stdin           also read steps from stdin as they are typed; the end of
                    stdin ends the simulator once its steps are done
                    (without it stdin is not read at all)
  -v, --verbose     tell on stderr what comes and goes
  -h, --help        show this help and exit

It ends cleanly on SIGINT, SIGTERM and "quit".
)";
}

}  // namespace scale::sim
