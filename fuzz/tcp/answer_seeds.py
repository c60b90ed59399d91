#!/usr/bin/env python3
"""Writes the named seeds of fuzz_level4_answers and fuzz_level2route_answers: the hostile peers
and host calls of the line-integrity cases, as scripts (layout in AnswerRun.h and ScriptedLine.h).
Run from the repository's root: python3 fuzz/tcp/answer_seeds.py"""
import os

TIMEOUTS = {100: 0, 250: 1, 1000: 2, 40: 3}
BLOCKS = {16: 0, 64: 1, 256: 2, 1024: 3}
ACTS = {None: 0, "more": 4, "clear": 5, "clearall": 6, "close": 7}
PLACES = {"read": 0, "trace": 1, "outcome": 2, "returned": 3}


def setup(tries=3, timeout=1000, motorola=False, driver_sums=False, peer_sums=False, channels=1,
          driver_block=1024, peer_block=1024, initial=1, pipelined=False, refuse_last=False):
    b0 = (tries - 1) | TIMEOUTS[timeout] << 2 | motorola << 4 | driver_sums << 5 | peer_sums << 6
    b1 = (channels - 1) | BLOCKS[driver_block] << 2 | BLOCKS[peer_block] << 4 | pipelined << 6 | refuse_last << 7
    return bytes([b0, b1, initial - 1])


def request(size, channel=1, act=None, place="read", when=0):
    size_byte = size if size < 64 else 192 + size // 37
    assert size < 64 or size % 37 == 0, size
    return bytes([size_byte, (channel - 1) << 5 | PLACES[place] << 3 | ACTS[act], when])


AT_ONCE = 0x00


def late(half_timeouts):  # 1 to 8 half time-outs
    return 0x02 | (half_timeouts - 1) << 3


def pieces(count, quarter_timeouts):  # 2 to 5 pieces, 0 to 7 quarter time-outs apart
    return 0x03 | (count - 2) << 3 | quarter_timeouts << 5


TWICE = 0x04


def damaged(bit, pick):
    return bytes([0x05 | bit << 3, pick])


NOT_SENT = 0x06
PEER_CLOSES = 0x0E


def earlier(units):  # the last 1 to 4 units again, with this one
    return 0x07 | (units - 1) << 3


CONNECT = 0x00


def script(*parts):
    out = b""
    for p in parts:
        out += bytes([p]) if isinstance(p, int) else p
    return out


LEVEL4 = {
    # The answer comes twice in one burst: the copy waits when request 2 is due, and the
    # connection is replaced before it goes out.
    "answer-sent-twice": script(setup(initial=5), CONNECT, *[request(40)] * 5, TWICE, CONNECT),
    # The answer comes one and a half time-outs late, within the tries: it is the answer.
    "late-within-the-tries": script(setup(tries=4, timeout=100, initial=2), CONNECT, request(40), request(40),
                                    late(3)),
    # The answer comes after the driver gave up: the device closes, the host opens it again and the
    # late answer is nobody's.
    "late-past-the-tries-then-the-next": script(setup(tries=2, timeout=100, initial=2), CONNECT, request(40),
                                                request(30), late(8), 0x01, CONNECT, request(20)),
    # A 9-byte frame in five pieces a quarter time-out apart, with one try: the header's bound is
    # time, not read calls.
    "header-in-pieces": script(setup(tries=1, timeout=250), CONNECT, request(3), pieces(5, 1)),
    # A request cleared from the trace while its answer is on the way; the next is answered.
    "clear-while-answering": script(setup(channels=2, initial=2), CONNECT, request(40, act="clear", place="trace",
                                    when=3), request(30, channel=2), late(1)),
    # The host closes the device while the thread waits for a late answer.
    "close-while-reading": script(setup(timeout=100, initial=3), CONNECT, request(40, act="close"), request(30),
                                  request(20), late(1)),
    # One more request queued from inside each answer.
    "queue-from-the-answer": script(setup(), CONNECT, request(10, act="more", place="outcome"), AT_ONCE,
                                    request(11, act="more", place="outcome"), AT_ONCE, request(12), AT_ONCE),
    # An earlier answer again right behind the answer to request 2: caught before request 3.
    "earlier-answer-again": script(setup(initial=3), CONNECT, request(40), request(30), request(20), AT_ONCE,
                                   earlier(1), CONNECT),
    # The identity of the answer damaged: the exchange fails and the device closes.
    "identity-damaged": script(setup(initial=2), CONNECT, request(40), request(30), damaged(0, 0)),
    # The peer closes the connection instead of answering.
    "peer-closes": script(setup(initial=2), CONNECT, request(40), request(30), PEER_CLOSES),
    # Found by the fuzzer: after an empty request is answered the host clears everything from
    # inside its FreeSendData, again from inside FreeSendData of the next one, and queues request 6
    # from inside FreeSendData of the last one cleared. Request 6 came after the first clear and
    # must be served, not handed back by it.
    "clear-inside-a-clear-then-queue": bytes.fromhex("3f000000340505302791000000281e00911e00005c010000"),
    # Close from inside the trace of the first Send, then Close again from inside the refusal of
    # the second: a Close on the host's thread while the new device thread waits to start.
    "close-inside-the-refusal-of-a-send": script(setup(initial=2), CONNECT, request(10, act="close", place="trace"),
                                                 request(10, act="close", place="outcome")),
    # Found by the fuzzer (a fault of the harness): the host closes the device while it waits for a
    # late answer; the thread's own Close hands the queued request back; after reopening, a failure
    # is reported to every channel. The request handed back during the Close gets no outcome.
    "close-while-reading-then-a-failure": bytes.fromhex("010ef2ffff3d03182748be0a0a01000e1845cc27c00a140a0a0a1a72050a1d0a"),
    # ClearAll from FreeSendData of the first request, with two more queued.
    "clear-all-from-free-send-data": script(setup(initial=3), CONNECT, request(40, act="clearall", place="returned"),
                                            request(30), request(20)),
}

ROUTE = {
    # Before answering request 2 the peer sends request 1's last block and closing acknowledgement
    # again, in one burst with the answer: refused by what follows the closing acknowledgement.
    "replay-same-channel": script(setup(driver_block=64, peer_block=64, initial=4), CONNECT, *[request(16)] * 4,
                                  AT_ONCE, AT_ONCE, earlier(2), CONNECT),
    # The same with each request on its own channel: the replayed block names another channel.
    "replay-other-channel": script(setup(channels=3, driver_block=64, peer_block=64, initial=3), CONNECT,
                                   request(16, channel=1), request(16, channel=2), request(16, channel=3),
                                   AT_ONCE, AT_ONCE, earlier(2), CONNECT),
    # Request 1's answer in seven blocks: the replayed block has the wrong number.
    "replay-last-of-several-blocks": script(setup(driver_block=1024, peer_block=16, initial=2), CONNECT,
                                            request(111), request(111), *[AT_ONCE] * 8, earlier(2)),
    # Three answer blocks with a damaged block number use up the tries; request 2 is answered.
    "wrong-block-three-times": script(setup(initial=2, channels=2, peer_sums=True), CONNECT, request(16),
                                      request(16, channel=2),
                                      damaged(0, 2), damaged(0, 2), damaged(0, 2), CONNECT),
    # The answer comes long after the driver gave up on it.
    "late-answer": script(setup(timeout=100, initial=2, channels=2), CONNECT, request(16), request(16, channel=2),
                          late(8), CONNECT),
    # A request cleared from the trace right after "Send Ack for block 1" of a three-block answer.
    "clear-during-a-multi-block-answer": script(setup(channels=2, driver_block=64, peer_block=16, initial=2),
                                                CONNECT, request(40, act="clear", place="trace", when=6),
                                                request(30, channel=2), AT_ONCE, AT_ONCE, AT_ONCE, CONNECT),
    # The closing acknowledgement twice: what follows it refuses the answer.
    "closing-acknowledgement-twice": script(setup(initial=2), CONNECT, request(16), request(16), AT_ONCE, TWICE,
                                            CONNECT),
    # An empty request: no block goes out, the driver asks for the answer when its read times out.
    "empty-request": script(setup(timeout=100), CONNECT, request(0)),
    # An answer block's header in pieces, with checksums both ways.
    "block-in-pieces-with-checksums": script(setup(driver_sums=True, peer_sums=True, timeout=250), CONNECT,
                                             request(40), pieces(5, 1)),
    # A damaged data byte under checksums: refused, sent again, answered.
    "damaged-data-with-checksums": script(setup(driver_sums=True, peer_sums=True), CONNECT, request(40),
                                          damaged(3, 30)),
    # A request of several blocks whose acknowledgement comes late, from the host's Close.
    "close-while-sending-blocks": script(setup(driver_block=16, timeout=100, initial=2), CONNECT,
                                         request(40, act="close", when=0), request(16), late(1)),
    # The closing acknowledgement in one write with the last block, before the driver's
    # acknowledgement: nothing of it may be thrown away.
    "closing-acknowledgement-with-the-last-block": script(setup(driver_block=1024, peer_block=16, pipelined=True,
                                                                initial=3), CONNECT, request(10), request(16),
                                                          request(111)),
    # The peer refuses the last request block once: it is sent again under its own number, in
    # Motorola byte order.
    "last-block-refused": script(setup(driver_block=16, motorola=True, refuse_last=True, initial=2), CONNECT,
                                 request(40), request(16)),
    # Found by the fuzzer: request 1's answer (with the closing acknowledgement) comes 4 time-outs
    # late; the driver asks for it again; the peer sends it again, as late. The first copy
    # completes request 1; the second was on its way when request 2 (same channel and size) went
    # out, and was taken for its answer. Now the connection is replaced after such an exchange.
    "copy-asked-for-again-arrives-after-the-exchange": script(
        setup(timeout=100, pipelined=True, refuse_last=True, initial=2), CONNECT, request(16), request(16),
        AT_ONCE, late(8), late(8), late(8), CONNECT),
    # Found by the fuzzer (a fault of the harness): without checksums a damaged block number made
    # a block sent again look like the next one; nothing but a checksum could show it, so such a
    # damage now hits only the identity and the control bits.
    "damaged-block-number-without-checksums": bytes.fromhex("0a5d3d01001000f0a7a7a780a7a7a702050200"),
    # The host opens the device again after closing it and queues more.
    "close-and-open-again": script(setup(initial=1), CONNECT, request(16), AT_ONCE, AT_ONCE, 0x05, CONNECT,
                                   request(20), request(21)),
}


def main():
    for target, cases in (("fuzz_level4_answers", LEVEL4), ("fuzz_level2route_answers", ROUTE)):
        folder = os.path.join("fuzz", "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in cases.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
