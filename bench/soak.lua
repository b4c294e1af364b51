-- The soak's editor: headless Neovim with its built-in LSP client, korva-lsp configured by
-- editors/nvim/lua/korva.lua as the manual shows, opens one program and applies random
-- changes to it in rounds, with requests between them (bench/soak.py starts it, samples the
-- server from /proc and checks the bounds). The plan ($KORVA_SOAK_PLAN, JSON):
--   file, rtp, cmd, init_options    the program, the runtime path of korva.lua, the server
--   changes                         how many changes to apply (at least)
--   seed                            of the random choices (LuaJIT's generator)
--   max_burst                       the changes of a round: 1 to max_burst
--   typing_share, max_gap_ms        the share of rounds typed with pauses of 1..max_gap_ms
--                                   between their changes (the others go at once)
--   fix_share                       the share of waiting rounds that then ask for the code
--                                   actions of a line with a diagnostic and wait for them
--   wait_share                      the share of rounds that end waiting for the diagnostics
--                                   of the text as it stands (the others run into the next)
--   restore_share                   the share of rounds whose lines are put back at the end
--   reset_every, format_every,      every so many rounds: the whole text put back; the
--   rename_every                    document formatted; a label renamed (edits applied)
--   exit_timeout                    how long Neovim waits for the server's end as it quits
--                                   (absent: Neovim's own 500 ms)
--   progress                        a line every 1,000 rounds goes there
--   out, exit_out, final_text       where the record goes; where the server's exit goes;
--                                   where the text goes at the end
-- Each change is one didChange of its own: the client's wait before it sends changes (150
-- ms in Neovim 0.7, which merges the changes made meanwhile) is set to 0.
local plan = vim.fn.json_decode(table.concat(vim.fn.readfile(os.getenv('KORVA_SOAK_PLAN')), '\n'))
local TIMEOUT = 20000

math.randomseed(plan.seed)
local random = math.random

local stats = {
  changes = 0, -- didChange notifications sent (one per change of the buffer)
  rounds = 0,
  waits = 0, -- rounds that waited for the diagnostics of the text as it stood
  publications = 0, -- publishDiagnostics received
  versions_published = 0, -- distinct versions of the text whose diagnostics came
  requests_sent = 0,
  requests_answered = 0,
  request_errors = 0,
  by_method = {}, -- method -> { sent, answered, errors }
  formatting_edits = 0,
  renames = 0,
  resets = 0,
  problems = {}, -- diagnostics of the server's own about a run (not korva's verdict)
  errors = {}, -- the first error answers
  client_errors = {}, -- the first errors of the client's own (config.on_error)
}
local out = { version = vim.version(), stats = stats }

local function write_out()
  vim.fn.writefile({ vim.fn.json_encode(out) }, plan.out)
end

-- The server's exit, written as it happens (also while Neovim quits).
local function on_exit(code, signal)
  local f = io.open(plan.exit_out, 'a')
  if f then
    f:write(string.format('{"code": %d, "signal": %d}\n', code or -1, signal or -1))
    f:close()
  end
end

local last_version = -1
local default_publish = vim.lsp.handlers['textDocument/publishDiagnostics']
vim.lsp.handlers['textDocument/publishDiagnostics'] = function(err, result, ctx, cfg)
  stats.publications = stats.publications + 1
  local v = result.version
  if type(v) == 'number' and v > last_version then
    last_version = v
    stats.versions_published = stats.versions_published + 1
  end
  for _, d in ipairs(result.diagnostics or {}) do
    -- korva not found, not started, not finished in time, its file not written: a run
    -- that did not complete, reported on the first line by the server itself
    if d.source == 'korva-lsp' and (d.code == 'timeLimit' or (d.message or ''):find('korva')
        and ((d.message or ''):find('not found') or (d.message or ''):find('could not'))) then
      if #stats.problems < 10 then
        table.insert(stats.problems, d.message)
      end
    end
  end
  return default_publish(err, result, ctx, cfg)
end

-- Neovim 0.7 (vim.lsp.start_client) and 0.8 and later (vim.lsp.start): the client's flags.
for _, name in ipairs({ 'start_client', 'start' }) do
  local start = vim.lsp[name]
  if start then
    vim.lsp[name] = function(config, ...)
      config.flags = vim.tbl_extend('force', config.flags or {},
        { debounce_text_changes = 0, exit_timeout = plan.exit_timeout })
      -- what the client finds wrong with the server (a message it cannot take, an error
      -- answer to a notification, the server's end): each is a failure of the soak
      config.on_error = function(code, err)
        if #stats.client_errors < 10 then
          table.insert(stats.client_errors, tostring(vim.lsp.client_errors[code] or code) .. ': '
            .. vim.inspect(err))
        end
      end
      return start(config, ...)
    end
  end
end

vim.opt.runtimepath:append(plan.rtp)
local korva = require('korva')
korva.setup({ cmd = plan.cmd, init_options = plan.init_options, on_exit = on_exit })

local bufnr, client, uri
local pending = 0

local function line_count()
  return vim.api.nvim_buf_line_count(bufnr)
end

local function get_line(l)
  return vim.api.nvim_buf_get_lines(bufnr, l, l + 1, true)[1]
end

local function method_stats(method)
  local m = stats.by_method[method]
  if not m then
    m = { sent = 0, answered = 0, errors = 0 }
    stats.by_method[method] = m
  end
  return m
end

local function answered(method, err)
  local m = method_stats(method)
  if err then
    stats.request_errors = stats.request_errors + 1
    m.errors = m.errors + 1
    if #stats.errors < 10 then
      table.insert(stats.errors, method .. ': ' .. (err.message or vim.inspect(err)))
    end
  else
    stats.requests_answered = stats.requests_answered + 1
    m.answered = m.answered + 1
  end
end

local function send(method, params, on_result)
  params.textDocument = { uri = uri }
  stats.requests_sent = stats.requests_sent + 1
  local m = method_stats(method)
  m.sent = m.sent + 1
  pending = pending + 1
  client.request(method, params, function(err, result)
    pending = pending - 1
    answered(method, err)
    if not err and on_result then
      on_result(result)
    end
  end, bufnr)
end

-- A position inside the text: a random line, a random column of it (the program is ASCII,
-- so a byte is a UTF-16 unit); on a word of it when there is one, half of the time.
local function position()
  local l = random(0, line_count() - 1)
  local text = get_line(l)
  local c = random(0, #text)
  if random() < 0.5 then
    local words = {}
    for s in text:gmatch('()[%a_][%w_]*') do
      table.insert(words, s - 1)
    end
    if #words > 0 then
      c = words[random(#words)]
    end
  end
  return { line = l, character = c }
end

-- The start of a line that begins with a name (a label's or an EQU's), where there is one.
local function label_position()
  for _ = 1, 100 do
    local l = random(0, line_count() - 1)
    if get_line(l):match('^[%a_][%w_]*') then
      return { line = l, character = 0 }
    end
  end
  return position()
end

local function range_of(first, last)
  return { start = { line = first, character = 0 },
           ['end'] = { line = last, character = #get_line(last) } }
end

-- The code actions of a line, mostly one with a diagnostic (whose fixes the server checks by
-- running korva on the fixed text).
local function fix_params()
  local shown = vim.diagnostic.get(bufnr)
  local a = random(0, line_count() - 1)
  if #shown > 0 and random() < 0.8 then
    a = math.min(shown[random(#shown)].lnum, line_count() - 1)
  end
  local ok, diags = pcall(vim.lsp.diagnostic.get_line_diagnostics, bufnr, a)
  return { range = range_of(a, a), context = { diagnostics = ok and diags or {} } }
end

-- The requests of a round, each served only where the server says it serves it.
local REQUESTS = {
  { 'textDocument/hover', 'hoverProvider', function() return { position = position() } end },
  { 'textDocument/definition', 'definitionProvider',
    function() return { position = position() } end },
  { 'textDocument/references', 'referencesProvider',
    function() return { position = position(), context = { includeDeclaration = true } } end },
  { 'textDocument/documentHighlight', 'documentHighlightProvider',
    function() return { position = position() } end },
  { 'textDocument/completion', 'completionProvider',
    function() return { position = position() } end },
  { 'textDocument/signatureHelp', 'signatureHelpProvider',
    function() return { position = position() } end },
  { 'textDocument/documentSymbol', 'documentSymbolProvider', function() return {} end },
  { 'textDocument/codeLens', 'codeLensProvider', function() return {} end },
  { 'textDocument/inlayHint', 'inlayHintProvider', function()
    local a = random(0, line_count() - 1)
    return { range = range_of(a, math.min(line_count() - 1, a + random(0, 80))) }
  end },
  { 'textDocument/prepareRename', 'renameProvider',
    function() return { position = position() } end },
  { 'textDocument/codeAction', 'codeActionProvider', function() return fix_params() end },
  { 'textDocument/semanticTokens/full', 'semanticTokensProvider', function() return {} end },
  { 'textDocument/semanticTokens/range', 'semanticTokensProvider', function()
    local a = random(0, line_count() - 1)
    return { range = range_of(a, math.min(line_count() - 1, a + random(0, 60))) }
  end },
  { 'textDocument/foldingRange', 'foldingRangeProvider', function() return {} end },
  { 'textDocument/selectionRange', 'selectionRangeProvider',
    function() return { positions = { position() } } end },
  { 'textDocument/prepareCallHierarchy', 'callHierarchyProvider',
    function() return { position = position() } end },
  { 'korva/listing', nil, function() return {} end },
  { 'korva/measure', nil, function()
    local a = random(0, line_count() - 1)
    return { range = range_of(a, math.min(line_count() - 1, a + random(0, 40))) }
  end },
}
local served = {}
local can_rename, can_fix = false, false

local function some_request()
  local r = served[random(#served)]
  send(r[1], r[3]())
end

-- The editor applies a server's edits as it would for the user (each a change of its own).
local function apply_edits(edits)
  if edits and edits ~= vim.NIL and #edits > 0 then
    vim.lsp.util.apply_text_edits(edits, bufnr, client.offset_encoding)
    stats.formatting_edits = stats.formatting_edits + #edits
  end
end

local ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789   \t,;:#$()"\'+-*'
local pristine

-- One random change inside the round's lines [first, first + count); returns the new count.
local function change(first, count)
  local l = first + random(0, count - 1)
  local text = get_line(l)
  local k = random(100)
  if k <= 45 then -- a character typed
    local c = random(0, #text)
    local i = random(#ALPHABET)
    vim.api.nvim_buf_set_text(bufnr, l, c, l, c, { ALPHABET:sub(i, i) })
  elseif k <= 70 and #text > 0 then -- a character deleted
    local c = random(0, #text - 1)
    vim.api.nvim_buf_set_text(bufnr, l, c, l, c + 1, { '' })
  elseif k <= 80 then -- the line replaced by another line of the program
    vim.api.nvim_buf_set_lines(bufnr, l, l + 1, true, { pristine[random(#pristine)] })
  elseif k <= 86 then -- a line break typed
    local c = random(0, #text)
    vim.api.nvim_buf_set_text(bufnr, l, c, l, c, { '', '' })
    return count + 1
  elseif k <= 92 and l + 1 < first + count then -- two lines joined
    vim.api.nvim_buf_set_text(bufnr, l, #text, l + 1, 0, { '' })
    return count - 1
  elseif k <= 96 then -- a line of the program put in
    vim.api.nvim_buf_set_lines(bufnr, l + 1, l + 1, true, { pristine[random(#pristine)] })
    return count + 1
  elseif count > 1 then -- a line deleted
    vim.api.nvim_buf_set_lines(bufnr, l, l + 1, true, {})
    return count - 1
  else -- a blank appended
    vim.api.nvim_buf_set_text(bufnr, l, #text, l, #text, { ' ' })
  end
  return count
end

local function wait_for(what, cond)
  assert(vim.wait(TIMEOUT, cond, 1), 'no ' .. what .. ' after ' .. TIMEOUT .. ' ms (round '
    .. stats.rounds .. ', ' .. stats.changes .. ' changes)')
end

local function current_version()
  return (vim.lsp.util.buf_versions or {})[bufnr] or vim.api.nvim_buf_get_changedtick(bufnr)
end

local function round()
  stats.rounds = stats.rounds + 1
  local n = line_count()
  local first = random(0, n - 1)
  local saved = vim.api.nvim_buf_get_lines(bufnr, first, first + 1, true)
  local count = 1
  local typed = random() < plan.typing_share
  for _ = 1, random(plan.max_burst) do
    count = change(first, count)
    if typed then
      vim.wait(random(plan.max_gap_ms))
    end
    if random() < 0.05 then
      some_request()
    end
  end
  if random() < plan.restore_share then
    vim.api.nvim_buf_set_lines(bufnr, first, first + count, true, saved)
  end
  for _ = 1, random(0, 2) do
    some_request()
  end
  -- The requests whose edits the editor applies are made with nothing else in flight, as a
  -- user's command waits for its answer.
  local function edit_request(method, params, apply)
    wait_for('answers', function() return pending == 0 end)
    params.textDocument = { uri = uri }
    stats.requests_sent = stats.requests_sent + 1
    method_stats(method).sent = method_stats(method).sent + 1
    local response, err = client.request_sync(method, params, TIMEOUT, bufnr)
    answered(method, response and response.err or (not response and { message = tostring(err) }))
    if response and not response.err then
      apply(response.result)
    end
  end
  local options = { tabSize = 8, insertSpaces = false }
  if random() < 0.03 then
    local last = math.min(line_count() - 1, first + random(0, 30))
    edit_request('textDocument/rangeFormatting', { range = range_of(first, last), options = options },
      apply_edits)
  end
  if plan.format_every > 0 and stats.rounds % plan.format_every == 0 then
    edit_request('textDocument/formatting', { options = options }, apply_edits)
  end
  if plan.rename_every > 0 and stats.rounds % plan.rename_every == 0 and can_rename then
    local p = label_position()
    edit_request('textDocument/prepareRename', { position = p }, function(r)
      if r and r ~= vim.NIL then
        edit_request('textDocument/rename', { position = p, newName = 'SOAK' .. stats.rounds },
          function(edit)
            if edit and edit ~= vim.NIL then
              stats.renames = stats.renames + 1
              vim.lsp.util.apply_workspace_edit(edit, client.offset_encoding)
            end
          end)
      end
    end)
  end
  if plan.reset_every > 0 and stats.rounds % plan.reset_every == 0 then
    wait_for('answers', function() return pending == 0 end)
    vim.api.nvim_buf_set_lines(bufnr, 0, -1, true, pristine)
    stats.resets = stats.resets + 1
  end
  if random() < plan.wait_share then
    stats.waits = stats.waits + 1
    wait_for('answers', function() return pending == 0 end)
    wait_for('diagnostics', function() return last_version == current_version() end)
    -- the fixes of a line with a diagnostic, asked once its run is in: korva checks them
    if can_fix and random() < plan.fix_share then
      send('textDocument/codeAction', fix_params())
      wait_for('answers', function() return pending == 0 end)
    end
  end
end

local function run()
  vim.cmd('edit ' .. vim.fn.fnameescape(plan.file))
  bufnr = vim.api.nvim_get_current_buf()
  uri = vim.uri_from_bufnr(bufnr)
  pristine = vim.api.nvim_buf_get_lines(bufnr, 0, -1, true)
  wait_for('client', function() return korva.client_of(bufnr) ~= nil end)
  client = korva.client_of(bufnr)
  local caps = client.server_capabilities or client.resolved_capabilities or {}
  local raw = client.server_capabilities or {}
  for _, r in ipairs(REQUESTS) do
    if r[2] == nil or (raw[r[2]] ~= nil and raw[r[2]] ~= false) then
      table.insert(served, r)
    end
  end
  can_rename = raw.renameProvider ~= nil and raw.renameProvider ~= false
  can_fix = raw.codeActionProvider ~= nil and raw.codeActionProvider ~= false
  out.served = vim.tbl_map(function(r) return r[1] end, served)
  out.caps_seen = vim.tbl_count(caps)
  -- Every change the buffer takes is one didChange (the client's wait is 0).
  vim.api.nvim_buf_attach(bufnr, false, {
    on_lines = function()
      stats.changes = stats.changes + 1
    end,
  })
  wait_for('diagnostics', function() return last_version == current_version() end)
  out.started = vim.loop.hrtime()
  while stats.changes < plan.changes do
    round()
    if stats.rounds % 1000 == 0 then
      local f = io.open(plan.progress, 'a')
      if f then
        f:write(string.format('%.1f s: %d rounds, %d changes, %d versions published, %d requests\n',
          (vim.loop.hrtime() - out.started) / 1e9, stats.rounds, stats.changes,
          stats.versions_published, stats.requests_answered))
        f:close()
      end
    end
  end
  wait_for('answers', function() return pending == 0 end)
  wait_for('diagnostics', function() return last_version == current_version() end)
  out.seconds = (vim.loop.hrtime() - out.started) / 1e9
  out.lines_at_end = line_count()
  -- The text as the editor holds it at the end, and the listing of the server's last run:
  -- after every change, the server's copy of the text is the editor's.
  vim.fn.writefile(vim.api.nvim_buf_get_lines(bufnr, 0, -1, true), plan.final_text)
  local r = client.request_sync('korva/listing', { textDocument = { uri = uri } }, TIMEOUT, bufnr)
  out.final_listing = r and r.result and r.result.text
  out.final_stale = r and r.result and r.result.stale
end

local ok, err = xpcall(run, debug.traceback)
if not ok then
  out.error = err
end
write_out()
-- Quitting as a user quits: Neovim sends shutdown and exit to the server on its way out.
vim.cmd(ok and 'qa!' or 'cquit 1')
