-- Drives korva-lsp through Neovim's own LSP client, configured by editors/nvim/lua/korva.lua
-- exactly as the manual's chapter "Editors" shows, and writes what the editor saw as JSON.
-- The plan (the file named by $KORVA_NVIM_PLAN) names the sources and, for each, the steps:
--   {kind = "diagnostics"}                     wait for the run of the current text
--   {kind = "request", method, params}         a request with the document's URI added
--   {kind = "rename", params}                  textDocument/rename, the edit applied
--   {kind = "format"}                          the editor's formatting command
--   {kind = "edit", first, last, lines}        replace lines [first, last) and wait for the run
--   {kind = "listing"}                         :KorvaListing, then the listing buffer's lines
--   {kind = "code_action", line, pick, only}   vim.lsp.buf.code_action() on the line; the
--                                              editor's selection takes the action whose title
--                                              starts with pick (none: the offer is recorded)
--   {kind = "lens", line}                      the code lens of the line refreshed and run;
--                                              the document the server shows is recorded
--   {kind = "calls", direction, position}      vim.lsp.buf.incoming_calls() or outgoing_calls()
--                                              at the position, then the quickfix list it fills
-- Each step's record holds the answer, the buffer's lines and the editor's diagnostics.
local plan = vim.fn.json_decode(table.concat(vim.fn.readfile(os.getenv('KORVA_NVIM_PLAN')), '\n'))
local TIMEOUT = 15000

local out = { version = vim.version(), docs = {} }
local published = {} -- uri -> { count, version }
local exits = {}

local function write_out()
  vim.fn.writefile({ vim.fn.json_encode(out) }, plan.out)
end

-- Every publishDiagnostics goes through the editor's own handler; the count and version
-- tell when the run for the current text is in.
local default_publish = vim.lsp.handlers['textDocument/publishDiagnostics']
vim.lsp.handlers['textDocument/publishDiagnostics'] = function(err, result, ctx, cfg)
  local seen = published[result.uri] or { count = 0 }
  seen.count = seen.count + 1
  seen.version = result.version
  published[result.uri] = seen
  return default_publish(err, result, ctx, cfg)
end

local function diagnostics(bufnr)
  local list = {}
  for _, d in ipairs(vim.diagnostic.get(bufnr)) do
    local lsp = d.user_data and d.user_data.lsp or {}
    table.insert(list, {
      line = d.lnum,
      col = d.col,
      end_line = d.end_lnum,
      end_col = d.end_col,
      severity = d.severity,
      message = d.message,
      source = d.source,
      code = d.code or lsp.code,
    })
  end
  table.sort(list, function(a, b)
    if a.line ~= b.line then
      return a.line < b.line
    end
    return a.col < b.col
  end)
  return list
end

local function lines_of(bufnr)
  return vim.api.nvim_buf_get_lines(bufnr, 0, -1, false)
end

-- Waits until the server has published diagnostics after the count given, for the text the
-- buffer holds now (the version Neovim sent with its last change).
local function wait_run(bufnr, uri, count_before)
  local ok = vim.wait(TIMEOUT, function()
    local seen = published[uri]
    if not seen or seen.count <= count_before then
      return false
    end
    local sent = (vim.lsp.util.buf_versions or {})[bufnr] or vim.api.nvim_buf_get_changedtick(bufnr)
    return seen.version == nil or seen.version == vim.NIL or seen.version == sent
  end, 10)
  assert(ok, 'no diagnostics for ' .. uri .. ' after ' .. TIMEOUT .. ' ms')
end

-- The call hierarchy as Neovim's own client shows it: the cursor at the position, the command,
-- then the quickfix list its handler fills (text: the other routine; lnum, col: the call).
local function call_hierarchy(step)
  vim.api.nvim_win_set_cursor(0, { step.position.line + 1, step.position.character })
  vim.fn.setqflist({}, ' ', { title = 'korva-test: waiting' })
  if step.direction == 'incoming' then
    vim.lsp.buf.incoming_calls()
  else
    vim.lsp.buf.outgoing_calls()
  end
  assert(vim.wait(TIMEOUT, function()
    return vim.fn.getqflist({ title = 0 }).title == 'LSP call hierarchy'
  end, 10), 'no call hierarchy in the quickfix list')
  local items = {}
  for _, q in ipairs(vim.fn.getqflist()) do
    table.insert(items, { text = q.text, lnum = q.lnum, col = q.col })
  end
  vim.cmd('cclose')
  return items
end

-- The configuration of the manual: the runtime path, then require('korva').setup().
vim.opt.runtimepath:append(plan.rtp)
local korva = require('korva')
local setup = plan.setup
setup.on_exit = function(code, signal, id)
  table.insert(exits, { code = code, signal = signal })
end
korva.setup(setup)

-- ---- Code actions and code lenses ----------------------------------------------------

-- vim.lsp.buf.code_action() with the cursor on the line, as a user asks for it; the editor's
-- own selection (vim.ui.select) takes the action whose title starts with step.pick, and the
-- editor applies it. The titles offered go into the record.
local function code_action(bufnr, uri, step, r)
  vim.api.nvim_win_set_cursor(0, { step.line + 1, step.col or 0 })
  local offered = nil
  local ui_select, notify = vim.ui.select, vim.notify
  vim.ui.select = function(items, opts, on_choice)
    offered = {}
    local chosen = nil
    for i, item in ipairs(items) do
      local title = item[2] and item[2].title or opts.format_item(item)
      table.insert(offered, title)
      if step.pick and not chosen and title:sub(1, #step.pick) == step.pick then
        chosen = i
      end
    end
    on_choice(chosen and items[chosen] or nil, chosen)
  end
  vim.notify = function(msg, ...)
    if tostring(msg):match('No code actions') then
      offered = {}
    end
    return notify(msg, ...)
  end
  local before = published[uri].count
  local tick = vim.api.nvim_buf_get_changedtick(bufnr)
  vim.lsp.buf.code_action({ only = step.only })
  local answered = vim.wait(TIMEOUT, function()
    return offered ~= nil
  end, 10)
  vim.ui.select, vim.notify = ui_select, notify
  assert(answered, 'no answer to the code action request on line ' .. step.line)
  r.offered = offered
  if vim.api.nvim_buf_get_changedtick(bufnr) ~= tick then
    wait_run(bufnr, uri, before)
  end
end

-- The code lens of the line, refreshed and run as vim.lsp.codelens.run() does: the server
-- asks the editor to show a document, whose name, lines and read-only state are recorded.
local function run_lens(bufnr, step, r)
  local win = vim.api.nvim_get_current_win()
  vim.api.nvim_win_set_cursor(0, { step.line + 1, 0 })
  vim.lsp.codelens.refresh()
  assert(vim.wait(TIMEOUT, function()
    return #vim.lsp.codelens.get(bufnr) > 0
  end, 10), 'no code lens')
  r.lenses = {}
  for _, l in ipairs(vim.lsp.codelens.get(bufnr)) do
    table.insert(r.lenses, l.command and l.command.title or '')
  end
  vim.lsp.codelens.run()
  local shown = nil
  vim.wait(TIMEOUT, function()
    for _, b in ipairs(vim.api.nvim_list_bufs()) do
      if vim.api.nvim_buf_is_loaded(b) and vim.api.nvim_buf_get_name(b):match('%-blocks%.txt$') then
        shown = b
        return true
      end
    end
    return false
  end, 10)
  if shown then
    r.shown = vim.api.nvim_buf_get_name(shown)
    r.shown_lines = vim.api.nvim_buf_get_lines(shown, 0, -1, false)
    r.shown_readonly = vim.bo[shown].readonly
    vim.api.nvim_buf_delete(shown, { force = true })
  end
  if vim.api.nvim_win_is_valid(win) then
    vim.api.nvim_set_current_win(win)
  end
end

local function run()
  for _, doc in ipairs(plan.docs) do
    vim.cmd('edit ' .. vim.fn.fnameescape(doc.file))
    local bufnr = vim.api.nvim_get_current_buf()
    local uri = vim.uri_from_bufnr(bufnr)
    local record = { file = doc.file, filetype = vim.bo[bufnr].filetype, steps = {} }
    table.insert(out.docs, record)
    assert(vim.wait(TIMEOUT, function()
      return korva.client_of(bufnr) ~= nil
    end, 10), 'korva-lsp did not attach to ' .. doc.file)
    local client = korva.client_of(bufnr)
    record.offset_encoding = client.offset_encoding
    record.position_encoding = client.server_capabilities and client.server_capabilities.positionEncoding
    record.capabilities = client.server_capabilities
    wait_run(bufnr, uri, 0)

    local listing = nil
    for _, step in ipairs(doc.steps) do
      local r = { kind = step.kind, name = step.name }
      if step.kind == 'request' or step.kind == 'rename' then
        local params = step.params or {}
        params.textDocument = { uri = uri }
        local response, err = client.request_sync(step.method or 'textDocument/rename', params, TIMEOUT, bufnr)
        if not response then
          r.error = tostring(err)
        elseif response.err then
          r.error = response.err.message or vim.inspect(response.err)
        else
          r.result = response.result
          if step.kind == 'rename' and response.result then
            vim.lsp.util.apply_workspace_edit(response.result, client.offset_encoding)
          end
        end
      elseif step.kind == 'format' then
        local before = published[uri].count
        local tick = vim.api.nvim_buf_get_changedtick(bufnr)
        if vim.lsp.buf.format then -- Neovim 0.8 and later
          vim.lsp.buf.format({ bufnr = bufnr, timeout_ms = TIMEOUT })
        else
          vim.lsp.buf.formatting_sync(nil, TIMEOUT)
        end
        if vim.api.nvim_buf_get_changedtick(bufnr) ~= tick then
          wait_run(bufnr, uri, before)
        end
      elseif step.kind == 'edit' then
        local before = published[uri].count
        vim.api.nvim_buf_set_lines(bufnr, step.first, step.last, false, step.lines)
        wait_run(bufnr, uri, before)
      elseif step.kind == 'diagnostics' then
        wait_run(bufnr, uri, published[uri].count - 1)
      elseif step.kind == 'calls' then
        r.result = call_hierarchy(step)
      elseif step.kind == 'listing' then
        vim.cmd('KorvaListing')
        listing = vim.fn.bufnr('korva-listing://*')
      elseif step.kind == 'code_action' then
        code_action(bufnr, uri, step, r)
      elseif step.kind == 'lens' then
        run_lens(bufnr, step, r)
      end
      -- The listing stays open beside the source and follows each run by itself.
      if listing and vim.api.nvim_buf_is_valid(listing) then
        r.listing = vim.api.nvim_buf_get_lines(listing, 0, -1, false)
      end
      r.lines = lines_of(bufnr)
      r.diagnostics = diagnostics(bufnr)
      table.insert(record.steps, r)
    end
    vim.cmd('silent! only')
  end

  -- The client's stop sends shutdown and exit; the server must end with status 0.
  local all = vim.lsp.get_clients or vim.lsp.get_active_clients
  for _, client in pairs(all()) do
    client.stop()
  end
  vim.wait(TIMEOUT, function()
    return #exits > 0 and #all() == 0
  end, 10)
  out.exits = exits
end

local ok, err = xpcall(run, debug.traceback)
if not ok then
  out.error = err
end
write_out()
vim.cmd(ok and 'qa!' or 'cquit 1')
