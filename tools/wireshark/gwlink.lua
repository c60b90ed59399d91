-- Wireshark dissector for the TCP traffic of gwlink and of the RM7402 module:
--   gwl4    Level 4 frames: a 6-byte header (identity 0xBBBB, data size) and the data;
--   gwl2r   Level 2 routing blocks (identity 0xCCCC) and acknowledgements (0x6666), with
--           their 24-byte header, the control bits and the optional byte-sum checksum;
--   rm7402  the module's version request and answer (a Modbus TCP read of register 0xF797)
--           and the header of the firmware upload stream (mark BB BB, image length, boot block).
-- The Level 4 and Level 2 routing header fields follow the preference "Motorola byteorder";
-- the module's services have fixed byte orders. Frames are reassembled across TCP segments.
-- Install: copy this file into ~/.local/lib/wireshark/plugins/ (docs/wireshark.md).

local gwlink = Proto("gwlink", "gwlink TCP devices and RM7402 services")
local gwl4 = Proto("gwl4", "gwlink Level 4")
local gwl2r = Proto("gwl2r", "gwlink Level 2 routing")
local rm7402 = Proto("rm7402", "RM7402 module service")

local L4_IDENTITY = 0xBBBB
local L4_HEADER = 6
local RTS_BLOCK = 0xCCCC
local RTS_ACK = 0x6666
local RTS_HEADER = 24
local UPLOAD_IMAGE_LENGTH = 520192
local UPLOAD_STREAM_LENGTH = 520199  -- header, image and one byte more
local UPLOAD_BOOT_OFFSET = 6
local UPLOAD_BOOT_LENGTH = 4096
local UPLOAD_HEAD = UPLOAD_BOOT_OFFSET + UPLOAD_BOOT_LENGTH  -- header and boot block
local UPLOAD_FIRMWARE_OFFSET = 4102
local UPLOAD_CHUNK = 1280

-- Preferences -----------------------------------------------------------------------------------

gwlink.prefs.motorola = Pref.bool("Motorola byteorder", false,
    "Level 4 and Level 2 routing header fields travel most significant byte first, as with the " ..
    "device parameter \"Motorola byteorder\" = \"Yes\"")
gwlink.prefs.ports = Pref.range("Framed TCP ports", "1200",
    "Server ports of the Level 4 and Level 2 routing peers and of the module's upload service", 65535)
gwlink.prefs.version_port = Pref.uint("Version TCP port", 800,
    "Server port of the module's version service")
gwlink.prefs.max_message = Pref.uint("Largest message to reassemble", 64 * 1024 * 1024,
    "A frame that announces more data bytes is shown without its data")

-- Fields ----------------------------------------------------------------------------------------

local checksum_status_names = { [0] = "Bad", [1] = "Good", [2] = "Unverified", [3] = "Not present" }
local CHECKSUM_BAD, CHECKSUM_GOOD, CHECKSUM_NOT_PRESENT = 0, 1, 3

local l4 = {
    identity = ProtoField.uint16("gwl4.identity", "Identity", base.HEX),
    size = ProtoField.uint32("gwl4.size", "Data size", base.DEC),
    data = ProtoField.bytes("gwl4.data", "Data"),
    kind = ProtoField.string("gwl4.kind", "Frame"),
}
gwl4.fields = { l4.identity, l4.size, l4.data, l4.kind }

local rts_identities = { [RTS_BLOCK] = "Data block", [RTS_ACK] = "Acknowledgement" }
local l2r = {
    identity = ProtoField.uint16("gwl2r.identity", "Identity", base.HEX, rts_identities),
    block = ProtoField.uint16("gwl2r.block", "Block number", base.DEC),
    length = ProtoField.uint32("gwl2r.length", "Data length", base.DEC),
    checksum = ProtoField.uint32("gwl2r.checksum", "Checksum", base.HEX),
    checksum_calculated = ProtoField.uint32("gwl2r.checksum.calculated", "Calculated checksum", base.HEX),
    checksum_status = ProtoField.uint8("gwl2r.checksum.status", "Checksum status", base.DEC,
        checksum_status_names),
    target = ProtoField.uint32("gwl2r.target", "Target", base.DEC),
    channel = ProtoField.uint32("gwl2r.channel", "Channel", base.DEC),
    control = ProtoField.uint32("gwl2r.control", "Control", base.HEX),
    last = ProtoField.bool("gwl2r.last", "Last block", 32, nil, 0x01),
    no_checksum = ProtoField.bool("gwl2r.no_checksum", "No checksum", 32, nil, 0x02),
    positive = ProtoField.bool("gwl2r.positive", "Positive acknowledgement", 32, nil, 0x04),
    negative = ProtoField.bool("gwl2r.negative", "Negative acknowledgement", 32, nil, 0x08),
    from_driver = ProtoField.bool("gwl2r.from_driver", "Data block of the driver", 32, nil, 0x20),
    total_length = ProtoField.uint32("gwl2r.total_length", "Request length (mod 2^24)", base.DEC, nil,
        0xFFFFFF00),
    data = ProtoField.bytes("gwl2r.data", "Data"),
    kind = ProtoField.string("gwl2r.kind", "Record"),
}
gwl2r.fields = { l2r.identity, l2r.block, l2r.length, l2r.checksum, l2r.checksum_calculated,
    l2r.checksum_status, l2r.target, l2r.channel, l2r.control, l2r.last, l2r.no_checksum,
    l2r.positive, l2r.negative, l2r.from_driver, l2r.total_length, l2r.data, l2r.kind }

local functions = { [3] = "Read holding registers", [0x83] = "Read holding registers (exception)" }
local rm = {
    kind = ProtoField.string("rm7402.kind", "Message"),
    transaction = ProtoField.uint16("rm7402.transaction", "Transaction identifier", base.DEC),
    protocol = ProtoField.uint16("rm7402.protocol", "Protocol identifier", base.DEC),
    length = ProtoField.uint16("rm7402.length", "Length", base.DEC),
    unit = ProtoField.uint8("rm7402.unit", "Unit identifier", base.DEC),
    func = ProtoField.uint8("rm7402.function", "Function", base.HEX, functions),
    register = ProtoField.uint16("rm7402.register", "First register", base.HEX),
    count = ProtoField.uint16("rm7402.count", "Register count", base.DEC),
    byte_count = ProtoField.uint8("rm7402.byte_count", "Byte count", base.DEC),
    version = ProtoField.uint16("rm7402.version", "Firmware version", base.DEC),
    exception = ProtoField.uint8("rm7402.exception", "Exception code", base.DEC),
    mark = ProtoField.uint16("rm7402.upload.mark", "Start mark", base.HEX),
    image_length = ProtoField.uint32("rm7402.upload.image_length", "Image length", base.DEC),
    boot = ProtoField.bytes("rm7402.upload.boot", "Boot block"),
    boot_start = ProtoField.uint32("rm7402.upload.boot.start", "Boot block start word", base.HEX),
    code_offset = ProtoField.uint32("rm7402.upload.boot.code_offset", "Code offset", base.DEC),
    fill_offset = ProtoField.uint32("rm7402.upload.boot.fill_offset", "FF run offset", base.DEC),
    image_data = ProtoField.bytes("rm7402.upload.image_data", "Image data"),
    stream_offset = ProtoField.uint32("rm7402.upload.stream_offset", "Stream offset", base.DEC),
    stream_length = ProtoField.uint32("rm7402.upload.stream_length", "Stream length", base.DEC),
    answer = ProtoField.bytes("rm7402.upload.answer", "Answer of the module"),
}
rm7402.fields = { rm.kind, rm.transaction, rm.protocol, rm.length, rm.unit, rm.func, rm.register,
    rm.count, rm.byte_count, rm.version, rm.exception, rm.mark, rm.image_length, rm.boot,
    rm.boot_start, rm.code_offset, rm.fill_offset, rm.image_data, rm.stream_offset,
    rm.stream_length, rm.answer }

local unknown_data = ProtoField.bytes("gwlink.unknown", "Data that starts no known frame")
gwlink.fields = { unknown_data }

local expert_bad_checksum = ProtoExpert.new("gwl2r.checksum.bad", "Bad checksum",
    expert.group.CHECKSUM, expert.severity.ERROR)
local expert_ack_data = ProtoExpert.new("gwl2r.ack_with_data", "Acknowledgement announces data",
    expert.group.MALFORMED, expert.severity.WARN)
gwl2r.experts = { expert_bad_checksum, expert_ack_data }
local expert_too_large = ProtoExpert.new("gwlink.too_large", "Announced size above the preference "
    .. "\"Largest message to reassemble\"; the data is not shown", expert.group.REASSEMBLE,
    expert.severity.WARN)
local expert_unknown = ProtoExpert.new("gwlink.unknown_data", "Not a Level 4, Level 2 routing or upload frame",
    expert.group.MALFORMED, expert.severity.WARN)
gwlink.experts = { expert_too_large, expert_unknown }
local expert_stream_length = ProtoExpert.new("rm7402.upload.stream_length.wrong",
    "The upload stream is not 520199 bytes long", expert.group.PROTOCOL, expert.severity.WARN)
local expert_upload_answer = ProtoExpert.new("rm7402.upload.answered",
    "The module answered the upload instead of restarting", expert.group.RESPONSE_CODE,
    expert.severity.WARN)
rm7402.experts = { expert_stream_length, expert_upload_answer }

local f_tcp_fin = Field.new("tcp.flags.fin")
local f_tcp_reset = Field.new("tcp.flags.reset")

-- Helpers ---------------------------------------------------------------------------------------

local function motorola()
    return gwlink.prefs.motorola
end

-- A 16- or 32-bit header field in the configured byte order.
local function ordered(range)
    if motorola() then return range:uint() end
    return range:le_uint()
end

local function add_ordered(tree, field, range)
    if motorola() then return tree:add(field, range) end
    return tree:add_le(field, range)
end

-- Parses a port range preference ("1200", "1200,5000-5010") into a membership test.
local function port_set(text)
    local spans = {}
    for part in string.gmatch(text or "", "[^,%s]+") do
        local low, high = string.match(part, "^(%d+)%-(%d+)$")
        if not low then
            low = string.match(part, "^(%d+)$")
            high = low
        end
        if low then spans[#spans + 1] = { tonumber(low), tonumber(high) } end
    end
    return function(port)
        for _, span in ipairs(spans) do
            if port >= span[1] and port <= span[2] then return true end
        end
        return false
    end
end

local is_framed_port = port_set(gwlink.prefs.ports)

-- Sum of the bytes of a range, wrapping at 32 bits, read in pieces so that large blocks stay fast.
local function byte_sum(tvb, offset, length)
    local sum = 0
    local raw = tvb:raw(offset, length)
    local i = 1
    while i <= length do
        local last = math.min(i + 199, length)
        local bytes = { string.byte(raw, i, last) }
        for k = 1, #bytes do sum = sum + bytes[k] end
        i = last + 1
    end
    return sum % 4294967296
end

local function bit_set(value, bit)
    return math.floor(value / 2 ^ bit) % 2 == 1
end

-- Several records in one frame are listed one after the other; the text of an earlier call for
-- the same frame stays behind the column's fence.
local function append_info(pinfo, text)
    if tostring(pinfo.cols.info) == "" then
        pinfo.cols.info:set(text)
    else
        pinfo.cols.info:append("; " .. text)
    end
end

-- What was learned of each TCP connection in the first pass, for the upload streams whose data
-- after the header carries no frames of its own: per connection whether it is an upload and how
-- far the stream has got; per frame what its bytes were, so that a later pass shows the same.
-- A connection is known by its two ends (addresses and ports), which every pass has: the TCP
-- stream index is not there when the first of two passes builds no tree.
local connections = {}
local frames = {}

local function connection_key(pinfo)
    local here = tostring(pinfo.src) .. "/" .. tostring(pinfo.src_port)
    local there = tostring(pinfo.dst) .. "/" .. tostring(pinfo.dst_port)
    if here < there then return here .. " " .. there end
    return there .. " " .. here
end

local function new_connection_state(pinfo)
    local state = { started = false, upload = false, next_offset = 0 }
    connections[connection_key(pinfo)] = state
    return state
end

local function connection_state(pinfo)
    return connections[connection_key(pinfo)] or new_connection_state(pinfo)
end

local function frame_memo(pinfo)
    local memo = frames[pinfo.number]
    if not memo then
        memo = {}
        frames[pinfo.number] = memo
    end
    return memo
end

-- A frame is classified by its first 6 bytes (identity, and for BB BB whether an upload begins).
local CLASSIFY_BYTES = 6

-- Level 4 ---------------------------------------------------------------------------------------

-- Returns the bytes taken, or the negative number of bytes still missing.
local function dissect_l4(tvb, offset, pinfo, tree, is_request)
    local available = tvb:len() - offset
    if available < L4_HEADER then return -(L4_HEADER - available) end
    local size = ordered(tvb(offset + 2, 4))
    local too_large = size > gwlink.prefs.max_message
    local total = L4_HEADER + size
    if not too_large and available < total then return -(total - available) end

    local kind = is_request and "Request" or "Answer"
    pinfo.cols.protocol:set("GWL4")
    local length = too_large and available or total
    local subtree = tree:add(gwl4, tvb(offset, length))
    subtree:add(l4.kind, kind):set_generated()
    add_ordered(subtree, l4.identity, tvb(offset, 2))
    add_ordered(subtree, l4.size, tvb(offset + 2, 4))
    if too_large then
        subtree:add_proto_expert_info(expert_too_large)
    elseif size > 0 then
        subtree:add(l4.data, tvb(offset + L4_HEADER, size))
    end
    subtree:append_text(string.format(", %s, %d bytes", kind, size))
    append_info(pinfo, string.format("Level 4 %s, %d bytes", kind, size))
    return length
end

-- Level 2 routing -------------------------------------------------------------------------------

local function dissect_l2r(tvb, offset, pinfo, tree, identity)
    local available = tvb:len() - offset
    if available < RTS_HEADER then return -(RTS_HEADER - available) end
    local is_block = identity == RTS_BLOCK
    local length = ordered(tvb(offset + 4, 4))
    local too_large = is_block and length > gwlink.prefs.max_message
    local total = RTS_HEADER + ((is_block and not too_large) and length or 0)
    if available < total then return -(total - available) end
    if too_large then total = available end

    pinfo.cols.protocol:set("GWL2R")
    local block = ordered(tvb(offset + 2, 2))
    local checksum = ordered(tvb(offset + 8, 4))
    local control = ordered(tvb(offset + 20, 4))
    local subtree = tree:add(gwl2r, tvb(offset, total))
    subtree:add(l2r.kind, is_block and "Data block" or "Acknowledgement"):set_generated()
    add_ordered(subtree, l2r.identity, tvb(offset, 2))
    add_ordered(subtree, l2r.block, tvb(offset + 2, 2))
    local length_item = add_ordered(subtree, l2r.length, tvb(offset + 4, 4))
    add_ordered(subtree, l2r.checksum, tvb(offset + 8, 4))

    -- The checksum: the byte sum of the header, its own field counted as zero, and of the data.
    local status
    if bit_set(control, 1) then
        status = CHECKSUM_NOT_PRESENT
    elseif too_large then
        status = 2
    else
        local data_length = is_block and length or 0
        local calculated = (byte_sum(tvb, offset, 8) + byte_sum(tvb, offset + 12, 12) +
            byte_sum(tvb, offset + RTS_HEADER, data_length)) % 4294967296
        subtree:add(l2r.checksum_calculated, calculated):set_generated()
        status = calculated == checksum and CHECKSUM_GOOD or CHECKSUM_BAD
    end
    local status_item = subtree:add(l2r.checksum_status, status)
    status_item:set_generated()
    if status == CHECKSUM_BAD then status_item:add_proto_expert_info(expert_bad_checksum) end

    add_ordered(subtree, l2r.target, tvb(offset + 12, 4))
    add_ordered(subtree, l2r.channel, tvb(offset + 16, 4))
    local control_item = add_ordered(subtree, l2r.control, tvb(offset + 20, 4))
    add_ordered(control_item, l2r.last, tvb(offset + 20, 4))
    add_ordered(control_item, l2r.no_checksum, tvb(offset + 20, 4))
    add_ordered(control_item, l2r.positive, tvb(offset + 20, 4))
    add_ordered(control_item, l2r.negative, tvb(offset + 20, 4))
    add_ordered(control_item, l2r.from_driver, tvb(offset + 20, 4))
    if bit_set(control, 5) then add_ordered(control_item, l2r.total_length, tvb(offset + 20, 4)) end

    local text
    if is_block then
        text = string.format("Block %d, %d bytes%s", block, length, bit_set(control, 0) and ", last" or "")
        if too_large then
            subtree:add_proto_expert_info(expert_too_large)
        elseif length > 0 then
            subtree:add(l2r.data, tvb(offset + RTS_HEADER, length))
        end
    else
        local verdict = bit_set(control, 2) and "positive" or (bit_set(control, 3) and "negative" or "no verdict")
        if block == 0 then
            text = "Closing acknowledgement, " .. verdict
        else
            text = string.format("Acknowledgement of block %d, %s", block, verdict)
        end
        if length ~= 0 then length_item:add_proto_expert_info(expert_ack_data) end
    end
    if status == CHECKSUM_BAD then text = text .. ", bad checksum" end
    subtree:append_text(", " .. text)
    append_info(pinfo, "Level 2 routing " .. text)
    return total
end

-- RM7402 firmware upload ------------------------------------------------------------------------

-- The stream starts with BB BB and the image length 520,192 low byte first, then the boot block,
-- whose first byte the tool sets to 0x80.
local function is_upload_start(tvb, offset)
    local available = tvb:len() - offset
    if available < 6 then return nil end
    if tvb(offset, 2):uint() ~= 0xBBBB or tvb(offset + 2, 4):le_uint() ~= UPLOAD_IMAGE_LENGTH then
        return false
    end
    if available >= 7 and tvb(offset + 6, 1):uint() ~= 0x80 then return false end
    return true
end

local function dissect_upload_head(tvb, offset, pinfo, tree)
    local available = tvb:len() - offset
    if available < UPLOAD_HEAD then return -(UPLOAD_HEAD - available) end
    pinfo.cols.protocol:set("RM7402")
    local subtree = tree:add(rm7402, tvb(offset, UPLOAD_HEAD))
    subtree:add(rm.kind, "Firmware upload stream"):set_generated()
    subtree:add(rm.mark, tvb(offset, 2))
    subtree:add_le(rm.image_length, tvb(offset + 2, 4))
    local boot = subtree:add(rm.boot, tvb(offset + UPLOAD_BOOT_OFFSET, UPLOAD_BOOT_LENGTH))
    boot:add_le(rm.boot_start, tvb(offset + UPLOAD_BOOT_OFFSET, 4))
    boot:add_le(rm.code_offset, tvb(offset + UPLOAD_BOOT_OFFSET + 8, 4))
    boot:add_le(rm.fill_offset, tvb(offset + UPLOAD_BOOT_OFFSET + 20, 4))
    subtree:add(rm.stream_offset, 0):set_generated()
    subtree:append_text(string.format(", firmware upload, image length %d",
        tvb(offset + 2, 4):le_uint()))
    append_info(pinfo, string.format("Firmware upload: image length %d, boot block",
        tvb(offset + 2, 4):le_uint()))
    return UPLOAD_HEAD
end

-- The image after the boot block travels in chunks of 1,280 bytes; each piece is shown with its
-- place in the stream, and the piece that ends the stream with the stream's length.
local function dissect_upload_data(tvb, offset, pinfo, tree, start, complete)
    local length = tvb:len() - offset
    pinfo.cols.protocol:set("RM7402")
    local subtree = tree:add(rm7402, tvb(offset, length))
    subtree:add(rm.kind, "Firmware upload data"):set_generated()
    subtree:add(rm.stream_offset, start):set_generated()
    subtree:add(rm.image_data, tvb(offset, length))
    local finish = start + length
    local text = string.format("Firmware upload data, stream bytes %d to %d (chunk %d)", start,
        finish - 1, math.floor(start / UPLOAD_CHUNK))
    if complete then
        local item = subtree:add(rm.stream_length, finish)
        item:set_generated()
        if finish ~= UPLOAD_STREAM_LENGTH then item:add_proto_expert_info(expert_stream_length) end
        text = text .. string.format(", end of stream (%d bytes)", finish)
    end
    subtree:append_text(", " .. text)
    append_info(pinfo, text)
    return length
end

local function dissect_upload_answer(tvb, offset, pinfo, tree)
    local length = tvb:len() - offset
    pinfo.cols.protocol:set("RM7402")
    local subtree = tree:add(rm7402, tvb(offset, length))
    subtree:add(rm.kind, "Answer to the upload"):set_generated()
    subtree:add(rm.answer, tvb(offset, length)):add_proto_expert_info(expert_upload_answer)
    append_info(pinfo, string.format("Module answered the upload (%d bytes)", length))
    return length
end

-- Framed ports: Level 4, Level 2 routing, or a firmware upload -----------------------------------

local function dissect_unknown(tvb, offset, pinfo, tree)
    local length = tvb:len() - offset
    local item = tree:add(gwlink, tvb(offset, length))
    item:add(unknown_data, tvb(offset, length)):add_proto_expert_info(expert_unknown)
    append_info(pinfo, string.format("%d bytes that start no known frame", length))
    return length
end

local function dissect_framed(tvb, pinfo, tree)
    local is_request = is_framed_port(pinfo.dst_port) and not is_framed_port(pinfo.src_port)
    if not is_request and is_framed_port(pinfo.dst_port) then
        is_request = pinfo.src_port > pinfo.dst_port
    end
    local state = connection_state(pinfo)
    if not pinfo.visited and state.upload and is_request and (state.end_frame or
            state.next_offset >= UPLOAD_STREAM_LENGTH) and is_upload_start(tvb, 0) == true then
        -- The client's port came round again for a new upload after the last one ended.
        state = new_connection_state(pinfo)
    end
    local memo = frame_memo(pinfo)
    pinfo.cols.info:clear()
    local length = tvb:len()

    -- Upload data carries no frame marks: the first pass notes each piece's place in the stream.
    -- A frame can hold the end of the upload's head (the call with the reassembled head) and
    -- then image data (a call of its own).
    local head_here = is_request and memo.upload_head == true and is_upload_start(tvb, 0) == true and
        length >= UPLOAD_HEAD
    if not pinfo.visited and state.upload then
        if is_request and state.head_done then
            memo.upload_data = state.next_offset
            state.next_offset = state.next_offset + length
            memo.complete = state.next_offset >= UPLOAD_STREAM_LENGTH
        elseif not is_request then
            memo.upload_answer = true
        end
    end
    if not head_here then
        if memo.upload_data then
            dissect_upload_data(tvb, 0, pinfo, tree, memo.upload_data, memo.complete)
            pinfo.cols.info:fence()
            return length
        end
        if memo.upload_answer then
            dissect_upload_answer(tvb, 0, pinfo, tree)
            pinfo.cols.info:fence()
            return length
        end
    end

    local offset = 0
    while offset < length do
        local taken
        local available = length - offset
        local identity = available >= 2 and tvb(offset, 2):uint() or nil
        local upload = false
        if is_request and identity == 0xBBBB then
            if pinfo.visited then
                upload = head_here and offset == 0
            elseif not state.started then
                upload = is_upload_start(tvb, offset)
            end
        end
        if identity == nil or upload == nil then
            -- Too few bytes to tell what starts here (is_upload_start answers nil below 6).
            taken = -(CLASSIFY_BYTES - available)
        elseif upload then
            taken = dissect_upload_head(tvb, offset, pinfo, tree)
            if taken > 0 then
                if not pinfo.visited then
                    memo.upload_head = true
                    state.upload = true
                    state.head_done = true
                    state.started = true
                    state.next_offset = UPLOAD_HEAD + (length - offset - taken)
                    memo.tail_complete = state.next_offset >= UPLOAD_STREAM_LENGTH
                end
                -- Whatever follows the head in this call is image data.
                if offset + taken < length then
                    dissect_upload_data(tvb, offset + taken, pinfo, tree, UPLOAD_HEAD, memo.tail_complete)
                end
                taken = length - offset
            end
        elseif identity == L4_IDENTITY then
            taken = dissect_l4(tvb, offset, pinfo, tree, is_request)
        elseif identity == RTS_BLOCK or identity == RTS_ACK then
            taken = dissect_l2r(tvb, offset, pinfo, tree, identity)
        else
            taken = dissect_unknown(tvb, offset, pinfo, tree)
        end
        if taken < 0 then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = -taken
            pinfo.cols.info:fence()
            return length
        end
        if not pinfo.visited then state.started = true end
        offset = offset + taken
    end
    pinfo.cols.info:fence()
    return length
end

-- The end of an upload connection -------------------------------------------------------------

-- A connection that closes (FIN or reset, from either side) before the upload stream is whole is
-- flagged on the frame that ends it, with how far the stream got. Frames that carry no data never
-- reach the port's dissector, so a post-dissector looks at every frame of a known upload.
local upload_end = Proto("gwlink_upload_end", "End of an RM7402 firmware upload")

local function flag_set(field)
    local value = field()
    return value ~= nil and (value.value == true or value.value == 1)
end

function upload_end.dissector(tvb, pinfo, tree)
    local state = connections[connection_key(pinfo)]
    if not state or not state.upload then return end
    local memo = frames[pinfo.number]
    if not (memo and memo.upload_end) then
        -- The flags are only there when this pass builds a tree; a first pass without one leaves
        -- the connection to the next pass, which then knows how far the whole stream got.
        if state.end_frame or not (flag_set(f_tcp_fin) or flag_set(f_tcp_reset)) then return end
        state.end_frame = pinfo.number
        memo = frame_memo(pinfo)
        memo.upload_end = state.next_offset
    end
    local reached = memo.upload_end
    if reached >= UPLOAD_STREAM_LENGTH then return end
    pinfo.cols.protocol:set("RM7402")
    local subtree = tree:add(rm7402, tvb(0, 0))
    subtree:add(rm.kind, "Firmware upload cut short"):set_generated()
    local item = subtree:add(rm.stream_length, reached)
    item:set_generated()
    item:add_proto_expert_info(expert_stream_length)
    local text = string.format("Firmware upload cut short after %d of %d bytes", reached, UPLOAD_STREAM_LENGTH)
    subtree:append_text(", " .. text)
    append_info(pinfo, text)
end

-- Version service -------------------------------------------------------------------------------

-- A Modbus TCP frame: 6 bytes and then as many as its length field says. The tool writes that
-- field low byte first, the module high byte first: whichever reading is plausible counts.
local function dissect_version(tvb, pinfo, tree)
    local is_request = pinfo.dst_port == gwlink.prefs.version_port
    local offset = 0
    local length = tvb:len()
    pinfo.cols.info:clear()
    while offset < length do
        local available = length - offset
        if available < 6 then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = 6 - available
            return length
        end
        local field = tvb(offset + 4, 2)
        local follow = field:uint()
        local low_first = false
        if follow < 2 or follow > 253 then
            follow = field:le_uint()
            low_first = true
        end
        if follow < 2 or follow > 253 then return offset + dissect_unknown(tvb, offset, pinfo, tree) end
        local total = 6 + follow
        if available < total then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = total - available
            return length
        end

        pinfo.cols.protocol:set("RM7402")
        local subtree = tree:add(rm7402, tvb(offset, total))
        local func = tvb(offset + 7, 1):uint()
        local kind = "Version answer"
        if is_request then
            kind = "Version request"
        elseif func >= 0x80 then
            kind = "Version answer (exception)"
        end
        subtree:add(rm.kind, kind):set_generated()
        subtree:add(rm.transaction, tvb(offset, 2))
        subtree:add(rm.protocol, tvb(offset + 2, 2))
        local length_item = low_first and subtree:add_le(rm.length, field) or subtree:add(rm.length, field)
        if low_first then length_item:append_text(" (low byte first)") end
        subtree:add(rm.unit, tvb(offset + 6, 1))
        subtree:add(rm.func, tvb(offset + 7, 1))
        local text
        if is_request then
            if total >= 12 then
                subtree:add(rm.register, tvb(offset + 8, 2))
                subtree:add(rm.count, tvb(offset + 10, 2))
                text = string.format("Version request: read %d register(s) from 0x%04X",
                    tvb(offset + 10, 2):uint(), tvb(offset + 8, 2):uint())
            else
                text = "Version request"
            end
        elseif total < 9 then
            text = kind .. " (too short)"
        elseif func >= 0x80 then
            subtree:add(rm.exception, tvb(offset + 8, 1))
            text = string.format("Version answer: exception %d", tvb(offset + 8, 1):uint())
        else
            subtree:add(rm.byte_count, tvb(offset + 8, 1))
            if total >= 11 then
                -- The module sends the version low byte first.
                local version = tvb(offset + 9, 2):le_uint()
                subtree:add_le(rm.version, tvb(offset + 9, 2))
                text = string.format("Version answer: %d", version)
            else
                text = "Version answer without a version"
            end
        end
        subtree:append_text(", " .. text)
        append_info(pinfo, text)
        offset = offset + total
    end
    return length
end

-- Registration ----------------------------------------------------------------------------------

function gwlink.dissector(tvb, pinfo, tree)
    return dissect_framed(tvb, pinfo, tree)
end

function rm7402.dissector(tvb, pinfo, tree)
    return dissect_version(tvb, pinfo, tree)
end

local tcp_port = DissectorTable.get("tcp.port")
local registered_ports = nil
local registered_version_port = nil

local function register_ports()
    if registered_ports then tcp_port:remove(registered_ports, gwlink) end
    if registered_version_port then tcp_port:remove(registered_version_port, rm7402) end
    registered_ports = gwlink.prefs.ports
    registered_version_port = gwlink.prefs.version_port
    is_framed_port = port_set(registered_ports)
    if registered_ports ~= "" then tcp_port:add(registered_ports, gwlink) end
    if registered_version_port ~= 0 then tcp_port:add(registered_version_port, rm7402) end
end

function gwlink.prefs_changed()
    register_ports()
end

function gwlink.init()
    connections = {}
    frames = {}
end

register_ports()
register_postdissector(upload_end)
