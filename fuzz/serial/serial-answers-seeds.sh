#!/usr/bin/env bash
# Writes the named seeds of fuzz_serial_answers: the hostile-line cases the device was first caught
# out by, as scripts (the layout is in FuzzSerialAnswers.cpp). Rerun after changing the layout.
# Scripts the fuzzer found failing are kept beside them under names that say what they play.
#   byte 0: tries (channel 1 bits 0-1, channel 2 bits 2-3, value % 3 + 1), reply time (bits 4-5:
#           10, 0, 40, 90 ms); byte 1: time-outs (channel 1 bits 0-2, channel 2 bits 3-5: 100, 50,
#           150, 300, 1000, 20, 2000, default)
#   host op: 0-2 send (bit 3 channel 2, bits 4-6 size: 1 20 121 244 245 300 600 0), 3 ClearQueue
#           (bit 3 channel 2), 4 ClearAll, 5 Close and Open, 6 run
#   frame plan: plan byte (bits 0-2: at once, at once, late, twice, pause, trickle, damaged, lost;
#           bits 3-4: 2 a copy of an earlier acknowledgement first, 3 an armed host call), amount
#           byte, and for an armed call one byte: where (% 5: host thread now, "Send Ack for
#           block" line, DataReceived, NotifyError, FreeSendData), call (/5 % 4: send, ClearQueue,
#           ClearAll, Close), channel (bit of /20), size (bits 5-7)
#   scripts beginning FF 4C play the adapter too: a plan byte with bits 5-7 all set pulls it out at
#   that frame, and host op 7 plugs it back in
set -euo pipefail
out=$(dirname "$0")/../corpus/fuzz_serial_answers
mkdir -p "$out"
seed() { printf "$2" >"$out/$1"; }
# Three tries, time-out 100 ms: 300, 20, 300, 20 bytes; reply 2 comes 659 ms late.
seed late_reply_past_timeout_then_two_answers '\x02\x00\x50\x10\x50\x10\x06\x00\x00\x02\x09'
seed late_reply_one_try '\x00\x00\x50\x10\x50\x10\x06\x00\x00\x02\x09'
# Reply 2 pauses 199 ms in its middle; and 66 ms, which the time-out allows.
seed pause_inside_reply '\x02\x00\x50\x10\x50\x06\x00\x00\x04\x03'
seed short_pause_inside_reply '\x02\x00\x50\x10\x06\x00\x00\x04\x01'
# The acknowledgement of block 1 comes twice, 25 ms apart.
seed reply_sent_twice '\x02\x00\x50\x10\x50\x06\x03\x02'
# A 600-byte request cleared at "Send Ack for block 1" of its answer, then 20 bytes on channel 2.
seed clear_queue_during_multiblock_answer '\x02\x00\x60\x18\x06\x18\x00\x06'
seed clear_all_during_multiblock_answer '\x02\x00\x60\x18\x06\x18\x00\x0b'
# Controller 90 ms, time-out 150 ms, every reply a byte each 13 ms.
seed slow_trickle_lead_in '\x32\x02\x50\x10\x06\x05\x01\x05\x01\x05\x01\x05\x01\x05\x01\x05\x01'
# Reply 1 late, the host closes from its thread while the reply is on its way, opens, sends again.
seed close_with_reply_on_its_way '\x02\x00\x50\x06\x1a\x09\x00\x05\x10\x06'
# A copy of the acknowledgement of block 1 comes before the reply to block 2.
seed earlier_acknowledgement_again '\x02\x00\x60\x10\x06\x00\x00\x10\x03'
# Close from DataReceived of the first answer, with more queued.
seed close_from_data_received '\x02\x00\x10\x10\x18\x06\x18\x00\x11'
# Channel 1 waits 2 s and gets one try, channel 2 100 ms; channel 1's reply is lost.
seed channels_with_different_timeouts '\x00\x06\x10\x18\x10\x06\x07\x00'
# The adapter pulled out at the first frame of a 300-byte request; a send while it is out (refused),
# then plugged back in and a send that is answered.
seed port_lost_then_back '\xff\x4c\x02\x00\x50\x06\xe0\x00\x10\x07\x10\x06'
# Pulled out while a 600-byte request's answer block 2 is asked for, a request queued on channel 2.
seed port_lost_at_next_block_request '\xff\x4c\x02\x00\x60\x58\x06\x00\x00\x00\x00\x00\x00\xe0\x00\x07\x06'
# Pulled out with a host Close armed for the trace line of the acknowledgement that no longer goes.
seed port_lost_with_close_armed '\xff\x4c\x02\x00\x50\x06\xf8\x00\x0f\x07\x06'
