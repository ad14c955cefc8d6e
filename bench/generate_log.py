#!/usr/bin/env python3
"""Writes a realistic Apache combined-format access log of about SIZE bytes.

    generate_log.py SIZE OUT [--crlf] [--seed N] [--layout NAME]

SIZE takes the suffixes K, M, G (powers of 1024): 64M, 1G, 1.5G. The log looks like the one of a
busy site: client addresses follow a Zipf-like skew over about 80,000 distinct clients (about 11%
IPv6), timestamps advance at a few dozen requests per second, and the requests, status codes,
sizes, referrers and (long) user agents are drawn from realistic pools. About one line in 2000 is
odd: an empty request "", a "-" request, a quoted first field, a host name instead of an address
(now and then a non-ASCII one), a line without quotes, an empty line, a non-ASCII UTF-8 path or a
line starting with a space.

--layout writes the same requests in another of veskel's layouts: vhost (Apache's vhost_combined),
xff (an X-Forwarded-For list first, quoted or not, then the peer), error (Apache 2.4's error log,
a [client ADDR:PORT] field and a referrer in each line) or w3c (IIS, a #Fields: directive every
100,000 lines). SIZE then counts the converted lines.

Lines are assembled from pre-generated pieces and written in large blocks, so a gigabyte takes
seconds. The same seed gives the same file.
"""

import argparse
import datetime
import itertools
import random
import re
import sys

DISTINCT_CLIENTS = 80_000
IPV6_SHARE = 0.11
ODD_LINE_EVERY = 2000
REQUESTS_PER_SECOND = 40
BLOCK_LINES = 65_536
TAIL_POOL_SIZE = 120_000

USER_AGENTS = [
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/121.0.0.0 Safari/537.36 Edg/121.0.2277.128",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:123.0) Gecko/20100101 Firefox/123.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.3.1 Safari/605.1.15",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36",
    "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:122.0) Gecko/20100101 Firefox/122.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_3_1 like Mac OS X) AppleWebKit/605.1.15 "
    "(KHTML, like Gecko) Version/17.3.1 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/16.6 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.6261.105 Mobile Safari/537.36",
    "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/121.0.6167.178 Mobile Safari/537.36",
    "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) "
    "SamsungBrowser/23.0 Chrome/115.0.0.0 Mobile Safari/537.36",
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; Googlebot/2.1; "
    "+http://www.google.com/bot.html) Chrome/122.0.6261.94 Safari/537.36",
    "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
    "Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)",
    "Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)",
    "Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36 OPR/107.0.0.0",
    "curl/8.5.0",
    "Wget/1.21.3",
    "python-requests/2.31.0",
    "Go-http-client/1.1",
    "-",
]
USER_AGENT_WEIGHTS = [22, 6, 9, 6, 5, 3, 2, 12, 3, 8, 5, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1]

SECTIONS = ["blog", "news", "products", "shop", "docs", "help", "de", "en", "category", "tag",
            "archive", "events", "jobs", "team", "support"]
WORDS = ["index", "about", "contact", "pricing", "release-notes", "getting-started", "faq",
         "summer-sale", "winter-collection", "how-to-install", "installation", "changelog",
         "api-reference", "terms", "privacy", "login", "register", "cart", "checkout", "search",
         "download", "gallery", "overview", "tutorial", "performance-tuning", "web-server-logs"]
STATIC = ["/static/css/main.{h}.css", "/static/js/app.{h}.js", "/static/js/vendor.{h}.js",
          "/images/{w}-{n}.jpg", "/images/thumbs/{w}-{n}.webp", "/fonts/inter-{n}.woff2",
          "/favicon.ico", "/robots.txt", "/apple-touch-icon.png", "/sitemap.xml"]
REFERRER_HOSTS = ["https://www.example.com", "https://example.com", "https://shop.example.com"]
SEARCH_REFERRERS = ["https://www.google.com/", "https://www.google.de/", "https://www.bing.com/",
                    "https://duckduckgo.com/", "https://search.yahoo.com/",
                    "https://www.ecosia.org/"]
STATUSES = [("200", 76), ("304", 8), ("301", 3), ("302", 3), ("404", 6), ("403", 1),
            ("206", 1), ("500", 1), ("503", 1)]
METHODS = [("GET", 86), ("POST", 9), ("HEAD", 3), ("PUT", 1), ("OPTIONS", 1)]
PROTOCOLS = [("HTTP/1.1", 70), ("HTTP/2.0", 27), ("HTTP/1.0", 3)]
HOST_NAMES = ["crawl-66-249-66-1.googlebot.com", "msnbot-157-55-39-12.search.msn.com",
              "proxy.example.net", "dsl-84-150-12-7.dynamic.example.de", "localhost"]
# Host names as the first token now and then are internationalised (one outside the BMP), so the
# anonymisers' UTF-16 conversion is exercised beyond ASCII.
NON_ASCII_HOST_NAMES = ["bücher.example.de", "münchen-proxy.example.de", "例え.テスト",
                        "\U0001F600.example.org"]
NON_ASCII_PATHS = ["/städte/köln?q=über", "/produkte/größe-xl", "/café/menü.html",
                   "/wiki/Ελληνικά", "/search?q=%E2%9C%93+ok&lang=日本語", "/emoji/\U0001F680"]

SIZE_PATTERN = re.compile(r"^\s*(\d+(?:\.\d+)?)\s*([KMGT]?)(?:i?B)?\s*$", re.IGNORECASE)


def parse_size(text):
    match = SIZE_PATTERN.match(text)
    if not match:
        raise argparse.ArgumentTypeError(f"not a size: {text!r} (use e.g. 65536, 64M, 1G)")
    factor = 1024 ** " KMGT".index((match.group(2) or " ").upper())
    return int(float(match.group(1)) * factor)


def make_ipv4(rng):
    while True:
        first = rng.randint(1, 223)
        if first not in (10, 127, 169, 172, 192):
            break
    return f"{first}.{rng.randint(0, 255)}.{rng.randint(0, 255)}.{rng.randint(1, 254)}"


def make_ipv6(rng):
    prefix = rng.choice(["2001:db8", "2a02:810d", "2a01:c22", "2003:e6", "2600:1700", "2a00:1450"])
    groups = [f"{rng.getrandbits(16):x}" for _ in range(rng.choice([2, 4, 6]))]
    if len(groups) == 6:
        return prefix + ":" + ":".join(groups)
    return prefix + ":" + ":".join(groups[:-1]) + "::" + groups[-1]


def make_clients(rng):
    seen = set()
    clients = []
    while len(clients) < DISTINCT_CLIENTS:
        client = make_ipv6(rng) if rng.random() < IPV6_SHARE else make_ipv4(rng)
        if client not in seen:
            seen.add(client)
            clients.append(client)
    # Zipf-like skew (weight 1 / (rank + 10)): the busiest client sends about 1% of the requests,
    # the 300 busiest over a third of them, and the quietest a few requests per gigabyte.
    cumulative = list(itertools.accumulate(1.0 / (rank + 10) for rank in range(len(clients))))
    return clients, cumulative


def make_path(rng):
    kind = rng.random()
    if kind < 0.35:
        template = rng.choice(STATIC)
        return template.format(h=f"{rng.getrandbits(32):08x}", w=rng.choice(WORDS),
                               n=rng.randint(1, 400))
    if kind < 0.60:
        return f"/{rng.choice(SECTIONS)}/{rng.choice(WORDS)}-{rng.randint(1, 9999)}.html"
    if kind < 0.75:
        return (f"/{rng.choice(SECTIONS)}/{rng.randint(2015, 2024)}/{rng.randint(1, 12):02d}/"
                f"{rng.choice(WORDS)}-{rng.choice(WORDS)}/")
    if kind < 0.88:
        query = "+".join(rng.sample(WORDS, rng.randint(1, 3)))
        campaign = f"&utm_source=newsletter&utm_medium=email&utm_campaign=spring{rng.randint(1, 9)}"
        extra = rng.choice(["", f"&page={rng.randint(2, 40)}", "&sort=price&order=asc", campaign])
        return f"/search?q={query}{extra}"
    if kind < 0.96:
        return (f"/api/v{rng.randint(1, 3)}/{rng.choice(['items', 'users', 'orders', 'carts'])}/"
                f"{rng.randint(1, 999999)}?fields=id,name,price&sid={rng.getrandbits(64):016x}")
    return rng.choice(["/", "/wp-login.php", "/xmlrpc.php", "/.env", "/admin/", "/feed/"])


def make_size(rng, status):
    if status == "304":
        return "-"
    if status in ("301", "302"):
        return str(rng.randint(180, 320))
    if status.startswith(("4", "5")):
        return str(rng.randint(150, 2000))
    return str(int(rng.lognormvariate(8.6, 1.6)) + 40)


def make_referrer(rng, paths):
    kind = rng.random()
    if kind < 0.38:
        return "-"
    if kind < 0.85:
        return rng.choice(REFERRER_HOSTS) + rng.choice(paths)
    return rng.choice(SEARCH_REFERRERS)


def make_tails(rng):
    """Everything after the timestamp: request, status, size, referrer, user agent."""
    paths = [make_path(rng) for _ in range(6000)]
    path_weights = list(itertools.accumulate(1.0 / (rank + 1) ** 0.9 for rank in range(len(paths))))
    n = TAIL_POOL_SIZE
    columns = zip(
        rng.choices([v for v, _ in METHODS], [w for _, w in METHODS], k=n),
        rng.choices(paths, cum_weights=path_weights, k=n),
        rng.choices([v for v, _ in PROTOCOLS], [w for _, w in PROTOCOLS], k=n),
        rng.choices([v for v, _ in STATUSES], [w for _, w in STATUSES], k=n),
        rng.choices(USER_AGENTS, USER_AGENT_WEIGHTS, k=n))
    tails = [f'"{method} {path} {protocol}" {status} {make_size(rng, status)} '
             f'"{make_referrer(rng, paths)}" "{agent}"'
             for method, path, protocol, status, agent in columns]
    return tails, paths


class Clock:
    """Apache timestamps, one string per second, cached."""

    def __init__(self, rng):
        start = datetime.datetime(2024, 3, 9, 23, 58, 0, tzinfo=datetime.timezone(
            datetime.timedelta(hours=1)))
        self.start = start + datetime.timedelta(seconds=rng.randint(0, 3600))
        self.cache_second = -1
        self.cache_text = ""

    def text(self, second):
        if second != self.cache_second:
            moment = self.start + datetime.timedelta(seconds=second)
            self.cache_second = second
            self.cache_text = moment.strftime("[%d/%b/%Y:%H:%M:%S %z]")
        return self.cache_text


def odd_line(rng, client, stamp, paths):
    kind = rng.randrange(9)
    if kind == 0:
        return f'{client} - - {stamp} "" 400 0 "-" "-"'
    if kind == 1:
        return f'{client} - - {stamp} "-" 408 0 "-" "-"'
    if kind == 2:
        return f'"-" - - {stamp} "GET {rng.choice(paths)} HTTP/1.1" 200 512 "-" "curl/8.5.0"'
    if kind == 3:
        host = rng.choice(NON_ASCII_HOST_NAMES if rng.random() < 0.3 else HOST_NAMES)
        return (f'{host} - - {stamp} "GET {rng.choice(paths)} HTTP/1.1" 200 1043 "-" '
                f'"{USER_AGENTS[12]}"')
    if kind == 4:
        return rng.choice([f"{client} - - {stamp} GET / HTTP/1.1 400 0",
                           "[error] client closed connection while waiting for request",
                           f'{client} - - {stamp} "GET /truncated-request-line?q=abc'])
    if kind == 5:
        return ""
    if kind == 6:
        return (f'{client} - - {stamp} "GET {rng.choice(NON_ASCII_PATHS)} HTTP/1.1" 200 2326 '
                f'"https://www.example.com/" "{USER_AGENTS[0]}"')
    if kind == 7:
        return f' {rng.choice(HOST_NAMES)} - - {stamp} "GET / HTTP/1.1" 200 612 "-" "-"'
    return f'{client} - frank {stamp} "POST /login HTTP/1.1" 302 0 "-" "{USER_AGENTS[2]}"'


COMBINED = re.compile(r'^(\S+) (\S+) (\S+) \[([^\]]*)\] "(\S+) ([^ "]*)[^"]*" (\d+) (\d+) "([^"]*)" "([^"]*)"$')
W3C_FIELDS = ("#Fields: date time s-ip cs-method cs-uri-stem cs-uri-query s-port cs-username c-ip "
              "cs(User-Agent) cs(Referer) sc-status sc-substatus sc-win32-status time-taken")
W3C_EVERY = 100_000


def convert(line, layout, number):
    """The line in another layout; lines the pattern does not fit stay as they are."""
    if layout == "vhost":
        return f"www.example.org:443 {line}"
    match = COMBINED.match(line)
    if layout == "xff":
        if match is None:
            return line
        client, rest = line.split(" ", 1)
        # A handful of proxies and load balancers in front of the server, as a site has.
        proxy = f"10.0.{number % 3}.{number % 4 + 1}"
        if number % 3 == 0:
            return f'"{client}, {proxy}" 192.0.2.{number % 2 + 1} {rest}'
        return f"{client}, {proxy} 192.0.2.{number % 2 + 1} {rest}"
    if layout == "error":
        if match is None:
            return line
        client, _, _, stamp, _, path, status, _, referrer, _ = match.groups()
        trailer = "" if referrer == "-" else f", referer: {referrer}"
        return (f"[{stamp}] [core:info] [pid {1000 + number % 97}:tid {number % 31}] "
                f"[client {client}:{40000 + number % 20000}] AH00128: File does not exist: "
                f"/var/www/html{path.split('?')[0]} (status {status}){trailer}")
    if layout == "w3c":
        if match is None:
            return "#Remark: " + line
        client, _, user, stamp, method, path, status, size, referrer, agent = match.groups()
        stem, _, query = path.partition("?")
        return (f"2024-03-10 {stamp[12:20]} 192.0.2.80 {method} {stem} {query or '-'} 443 "
                f"{user} {client} {agent.replace(' ', '+')} {referrer} {status} 0 0 "
                f"{int(size) % 997}")
    return line


def generate(size, out, crlf, seed, layout="common"):
    rng = random.Random(seed)
    clients, client_weights = make_clients(rng)
    tails, paths = make_tails(rng)
    clock = Clock(rng)
    users = ["-"] * 60 + ["alice", "bob", "api"]
    written = 0
    line_number = 0
    choices = rng.choices
    while written < size:
        n = BLOCK_LINES
        block_clients = choices(clients, cum_weights=client_weights, k=n)
        block_tails = choices(tails, k=n)
        block_users = choices(users, k=n)
        stamps = [clock.text((line_number + i) // REQUESTS_PER_SECOND) for i in range(n)]
        lines = [f"{c} - {u} {s} {t}" for c, u, s, t in
                 zip(block_clients, block_users, stamps, block_tails)]
        for i in rng.sample(range(n), max(1, n // ODD_LINE_EVERY)):
            lines[i] = odd_line(rng, block_clients[i], stamps[i], paths)
        if layout != "common":
            lines = [convert(line, layout, line_number + i) for i, line in enumerate(lines)]
            if layout == "w3c":
                lines = [W3C_FIELDS + "\n" + line if (line_number + i) % W3C_EVERY == 0 else line
                         for i, line in enumerate(lines)]
        # Only the odd lines may be non-ASCII: encoding line by line keeps the join on bytes.
        data = b"\n".join([line.encode("utf-8") for line in lines]) + b"\n"
        if written + len(data) > size:
            # Cut the last block at the line end nearest to the requested size.
            end = data.rfind(b"\n", 0, size - written)
            data = data[: end + 1] if end >= 0 else data[: data.find(b"\n") + 1]
        written += len(data)
        line_number += n
        # The size counts LF line ends, so --crlf gives the same lines as without it.
        out.write(data.replace(b"\n", b"\r\n") if crlf else data)
    return written


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("size", type=parse_size, help="about this many bytes (64M, 1G, ...)")
    parser.add_argument("out", help="the log file to write ('-' for standard output)")
    parser.add_argument("--crlf", action="store_true",
                        help="end lines with CR LF (the same lines as without it)")
    parser.add_argument("--seed", type=int, default=20240310, help="random seed")
    parser.add_argument("--layout", default="common",
                        choices=["common", "vhost", "xff", "error", "w3c"],
                        help="write the requests in this layout of veskel's")
    args = parser.parse_args()
    if args.out == "-":
        generate(args.size, sys.stdout.buffer, args.crlf, args.seed, args.layout)
    else:
        with open(args.out, "wb", buffering=0) as out:
            generate(args.size, out, args.crlf, args.seed, args.layout)


if __name__ == "__main__":
    main()
