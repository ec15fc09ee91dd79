"""A delaying link on loopback: a TCP relay that models a player's line.

    python3 link.py --listen 47491 --target 47492 --rtt-ms 150 --mbit 200

Every connection made to the listening port is relayed to the target port
on 127.0.0.1, and the relay adds what a real path adds:

- a fixed delay each way (half the round trip);
- one rate limit shared by every connection and both directions: the
  bytes queue for one bottleneck, first come first served;
- TCP's slow start per connection: a connection may have at most its
  congestion window of bytes on the way (sent and not yet acknowledged, an
  acknowledgement coming one round trip after sending). The window starts
  at 10 segments, grows by every acknowledged byte (doubling each round
  trip), and falls back to 10 segments after an idle spell longer than the
  retransmission timeout, as Linux does by default.

The kernel's netem would do this below TCP, but it is not available on
these machines.

With --allow N it is also a host that allows each client N connections
open at once (every client here is on 127.0.0.1, so it is one client). A
connection counts from when the host takes it, after the handshake's round
trip, until the client's end of it closes: as a host counts, which sees the
client's FIN before the handshake of a connection opened after it ends.
What becomes of one more (--over):

- refuse: refused at TCP. The relay stops listening while N are open, so
  the kernel answers a connection attempt with a reset at once (no round
  trip of delay), and listens again when one of them closes. Here a
  connection counts from the kernel's accepting it, and one that came in
  just as the last place was taken is reset. A connection attempted at
  once after the client closed another can still be refused: the relay
  notices the close a moment after it;
- reset: its first bytes (the TLS ClientHello) are read, then it is reset;
- busy: relayed, through the same link, to --busy-port, where the server
  answers every request with 503 or 429 and Retry-After (server.py).
  Connections that go there do not count as open.

The relay prints "ready" once it listens; SIGTERM ends it.
"""

import argparse
import asyncio
import collections
import socket
import struct
import time

MSS = 1460
INITIAL_WINDOW = 10 * MSS
READ_LIMIT = 64 * 1024


class Bottleneck:
    """One link shared by all: each chunk takes len/rate seconds of it."""

    def __init__(self, bytes_per_second):
        self.rate = bytes_per_second
        self.free_at = 0.0

    def occupy(self, size):
        """Books the link for `size` bytes; returns when they have left it."""
        start = max(time.monotonic(), self.free_at)
        self.free_at = start + size / self.rate
        return self.free_at


class Direction:
    """One direction of one connection: window, delay, in-order delivery."""

    def __init__(self, reader, writer, link, delay, ended=None):
        self.reader, self.writer = reader, writer
        self.ended = ended  # called once the reader's end has closed
        self.link, self.delay = link, delay
        self.rto = max(0.2, 2 * delay) + 2 * delay
        # No losses here, so the window stops where one connection alone
        # would fill the whole link (its bandwidth-delay product).
        self.max_window = max(64 * 1024, int(link.rate * 2 * delay))
        self.window = INITIAL_WINDOW
        self.in_flight = collections.deque()  # (acknowledged at, size)
        self.flying = 0
        self.last_sent = time.monotonic()
        self.queue = asyncio.Queue()
        self.room = asyncio.Event()

    def acknowledge(self, now):
        while self.in_flight and self.in_flight[0][0] <= now:
            _, size = self.in_flight.popleft()
            self.flying -= size
            # Slow start: the window grows by what was acknowledged.
            self.window = min(self.max_window, self.window + size)

    async def pump(self):
        """Reads what the window allows, books the link, queues for delivery."""
        loop = asyncio.get_running_loop()
        deliver = loop.create_task(self.deliver())
        try:
            while True:
                now = time.monotonic()
                self.acknowledge(now)
                if self.flying == 0 and now - self.last_sent > self.rto:
                    self.window = INITIAL_WINDOW  # slow start again after idling
                room = self.window - self.flying
                if room < MSS:
                    await asyncio.sleep(max(0.0005, self.in_flight[0][0] - now))
                    continue
                data = await self.reader.read(min(room, READ_LIMIT))
                if not data:
                    break
                left_link = self.link.occupy(len(data))
                arrive = left_link + self.delay
                self.in_flight.append((arrive + self.delay, len(data)))
                self.flying += len(data)
                self.last_sent = time.monotonic()
                self.queue.put_nowait((arrive, data))
        except (ConnectionError, OSError):
            pass
        if self.ended:
            self.ended()
        self.queue.put_nowait((None, b""))
        await deliver

    async def deliver(self):
        while True:
            arrive, data = await self.queue.get()
            if arrive is None:
                break
            wait = arrive - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            try:
                self.writer.write(data)
                await self.writer.drain()
            except (ConnectionError, OSError):
                return
        try:
            self.writer.write_eof()
        except (ConnectionError, OSError, RuntimeError):
            pass


class Host:
    """The connections a host allows one client open at once (None: any
    number). A connection counts from when the host takes it until the
    client's end of it closes, which is when the host sees the client's FIN."""

    def __init__(self, allow):
        self.allow, self.open = allow, 0
        self.room = asyncio.Event()

    def full(self):
        return self.allow is not None and self.open >= self.allow

    def admit(self):
        if self.full():
            return False
        self.open += 1
        return True

    def release(self):
        self.open -= 1
        self.room.set()

    async def wait_for_room(self):
        while self.full():
            self.room.clear()
            await self.room.wait()


async def relay(conn, target, link, delay, client_closed=None):
    """Relays conn to the target port; calls client_closed once the client's
    end of it has closed (or the target could not be reached)."""
    client_reader, client_writer = await asyncio.open_connection(sock=conn)
    up = None
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
        up = Direction(client_reader, server_writer, link, delay, client_closed)
        down = Direction(server_reader, client_writer, link, delay)
        await asyncio.gather(up.pump(), down.pump())
        server_writer.close()
    except OSError:
        pass
    finally:
        client_writer.close()
        if client_closed and up is None:
            client_closed()


def reset(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


async def connection(conn, args, host, link, delay, admitted=None):
    """One accepted connection: after the handshake's round trip the host
    takes it (unless `admitted` says it already has), or it is one too many."""
    await asyncio.sleep(2 * delay)
    if admitted is None:
        admitted = host.admit()
    if admitted:
        await relay(conn, args.target, link, delay, host.release)
    elif args.over == "busy":
        await relay(conn, args.busy_port, link, delay)
    else:  # the ClientHello is read, then the connection reset
        try:
            await asyncio.get_running_loop().sock_recv(conn, 1024)
        except OSError:
            pass
        reset(conn)


def listener(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", port))
    sock.listen(128)
    sock.setblocking(False)
    return sock


async def serve(args, link, delay):
    """Accepts connections and relays them, within the host's limit."""
    loop = asyncio.get_running_loop()
    host = Host(args.allow)
    refuse = args.allow is not None and args.over == "refuse"
    running = set()
    sock = listener(args.listen)
    print("ready", flush=True)
    while True:
        if refuse and host.full():
            sock.close()  # connection attempts are now refused by the kernel
            await host.wait_for_room()
            sock = listener(args.listen)
        conn, _ = await loop.sock_accept(sock)
        conn.setblocking(False)
        # Refusing is the kernel's, at the SYN: the host takes a connection
        # as it is accepted. One that came in as the last place was taken
        # is reset.
        task = loop.create_task(connection(conn, args, host, link, delay,
                                           host.admit() if refuse else None))
        running.add(task)  # the loop itself holds its tasks only weakly
        task.add_done_callback(running.discard)


async def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--rtt-ms", type=float, required=True)
    parser.add_argument("--mbit", type=float, required=True)
    parser.add_argument("--allow", type=int, help="connections open at once (default: any number)")
    parser.add_argument("--over", choices=("refuse", "reset", "busy"), default="refuse",
                        help="what becomes of a connection beyond --allow")
    parser.add_argument("--busy-port", type=int, help="--over busy: the server's busy port")
    args = parser.parse_args()
    if args.over == "busy" and args.allow is not None and not args.busy_port:
        parser.error("--over busy needs --busy-port")
    delay = args.rtt_ms / 2000.0
    link = Bottleneck(args.mbit * 1e6 / 8)
    await serve(args, link, delay)


if __name__ == "__main__":
    asyncio.run(main())
