-- korva-lsp in Neovim's built-in LSP client, for Neovim 0.7 and later.
--
--   vim.opt.runtimepath:append('/path/to/korva/editors/nvim')
--   require('korva').setup({
--     cmd = { 'korva-lsp' },                 -- or { '/opt/korva/bin/korva-lsp', '--korva', '/opt/korva/bin/korva' }
--     init_options = { format = { mnemonicColumn = 8, operandColumn = 16, commentColumn = 32 },
--                      warnings = {} },      -- debounceMs: only to slow the runs down
--   })
--
-- Every buffer of filetype "korva" gets the server (files ending in .asm get that filetype
-- unless detect = false). Commands in those buffers:
--   :KorvaListing        the live listing of the buffer in a split (request korva/listing)
--   :[range]KorvaMeasure bytes and cycles of the lines (request korva/measure)
-- The code lens on the device statement (vim.lsp.codelens.refresh() and .run()) opens the
-- program's label blocks by size: a read-only file the server writes and asks the editor to
-- show (window/showDocument, which this module answers on Neovim 0.7 too).
local M = {}

M.defaults = {
  cmd = { 'korva-lsp' },
  init_options = nil, -- sent as initializationOptions; nil: the server's defaults
  detect = true, -- *.asm files get the filetype korva
  on_attach = nil, -- function(client, bufnr), called for every buffer the server attaches to
  on_exit = nil, -- function(code, signal, client_id), called when the server has ended
  name = 'korva-lsp',
}

local config = vim.deepcopy(M.defaults)
local clients = {} -- root directory -> client id (Neovim 0.7)

local function root_of(bufnr)
  local name = vim.api.nvim_buf_get_name(bufnr)
  if name == '' then
    return vim.fn.getcwd()
  end
  return vim.fn.fnamemodify(name, ':p:h')
end

local function buffer_clients(bufnr)
  if vim.lsp.get_clients then -- Neovim 0.10 and later
    return vim.lsp.get_clients({ bufnr = bufnr })
  end
  return vim.lsp.buf_get_clients(bufnr)
end

local function client_of(bufnr)
  for _, client in pairs(buffer_clients(bufnr)) do
    if client.name == config.name then
      return client
    end
  end
  return nil
end
M.client_of = client_of

local function on_attach(client, bufnr)
  vim.bo[bufnr].omnifunc = 'v:lua.vim.lsp.omnifunc'
  vim.api.nvim_buf_create_user_command(bufnr, 'KorvaListing', function()
    M.show_listing(bufnr)
  end, { desc = 'the live korva listing of this buffer' })
  vim.api.nvim_buf_create_user_command(bufnr, 'KorvaMeasure', function(args)
    M.measure(bufnr, args.line1, args.line2)
  end, { range = true, desc = 'bytes and cycles of the lines' })
  if config.on_attach then
    config.on_attach(client, bufnr)
  end
end

-- window/showDocument: the server names a read-only file of its own directory (the label
-- blocks behind the code lens); it opens in a split, read-only. Neovim 0.8 and later have a
-- handler of their own.
local function show_document(_, result)
  if not result or not result.uri then
    return { success = false }
  end
  vim.cmd('split ' .. vim.fn.fnameescape(vim.uri_to_fname(result.uri)))
  vim.bo.readonly = true
  vim.bo.modifiable = false
  if result.takeFocus == false then
    vim.cmd('wincmd p')
  end
  return { success = true }
end

local function capabilities()
  local caps = vim.lsp.protocol.make_client_capabilities()
  caps.window = caps.window or {}
  caps.window.showDocument = { support = true }
  return caps
end

-- Starts the server for the buffer, or attaches the running one.
function M.attach(bufnr)
  bufnr = bufnr or vim.api.nvim_get_current_buf()
  local root = root_of(bufnr)
  local settings = {
    name = config.name,
    cmd = config.cmd,
    root_dir = root,
    init_options = config.init_options,
    on_attach = on_attach,
    on_exit = config.on_exit,
    capabilities = capabilities(),
    handlers = { ['window/showDocument'] = vim.lsp.handlers['window/showDocument'] or show_document },
  }
  if vim.lsp.start then -- Neovim 0.8 and later: reuses a client of the same name and root
    return vim.lsp.start(settings, { bufnr = bufnr })
  end
  local id = clients[root]
  if not id or vim.lsp.client_is_stopped(id) then
    settings.workspace_folders = { { uri = vim.uri_from_fname(root), name = root } }
    id = vim.lsp.start_client(settings)
    clients[root] = id
  end
  if id then
    vim.lsp.buf_attach_client(bufnr, id)
  end
  return id
end

-- The server's answer to a request for the buffer, or nil and the error.
local function request(bufnr, method, params, timeout)
  local client = client_of(bufnr)
  if not client then
    return nil, 'korva-lsp is not attached to this buffer'
  end
  local response, err = client.request_sync(method, params, timeout or 5000, bufnr)
  if not response then
    return nil, err or 'no answer'
  end
  if response.err then
    return nil, response.err.message or vim.inspect(response.err)
  end
  return response.result
end
M.request = request

-- Bytes and cycles of the lines first..last (1-based, inclusive).
function M.measure(bufnr, first, last)
  local text = vim.api.nvim_buf_get_lines(bufnr, last - 1, last, false)[1] or ''
  local result, err = request(bufnr, 'korva/measure', {
    textDocument = { uri = vim.uri_from_bufnr(bufnr) },
    range = { start = { line = first - 1, character = 0 },
              ['end'] = { line = last - 1, character = #text } },
  })
  if not result then
    vim.notify('korva: ' .. tostring(err), vim.log.levels.ERROR)
    return nil
  end
  local where = ''
  if result.firstAddress ~= nil and result.firstAddress ~= vim.NIL then
    where = string.format(' at %04X-%04X', result.firstAddress, result.lastAddress)
  end
  vim.notify(string.format('korva: %d bytes, %d cycles%s', result.bytes, result.cycles, where))
  return result
end

-- The listing of the buffer's last run in a scratch buffer beside it; it is fetched again
-- whenever the server publishes the buffer's diagnostics (after each run).
function M.show_listing(bufnr)
  local source = bufnr
  local uri = vim.uri_from_bufnr(source)
  local name = 'korva-listing://' .. vim.api.nvim_buf_get_name(source)
  local old = vim.fn.bufnr('^' .. vim.fn.escape(name, '\\/.*$^~[]') .. '$')
  if old ~= -1 then -- the listing shown before makes way for the new one
    vim.api.nvim_buf_delete(old, { force = true })
  end
  local listing = vim.api.nvim_create_buf(false, true)
  vim.bo[listing].bufhidden = 'wipe'
  vim.api.nvim_buf_set_name(listing, name)
  local function refresh()
    if not vim.api.nvim_buf_is_valid(listing) then
      return false
    end
    local result, err = request(source, 'korva/listing', { textDocument = { uri = uri } })
    local text = result and result.text or ('korva: no listing: ' .. tostring(err))
    local lines = vim.split(text, '\n', { plain = true })
    if lines[#lines] == '' then
      table.remove(lines)
    end
    if result and result.stale then
      table.insert(lines, 1, '(the text has changed since this listing)')
    end
    vim.bo[listing].modifiable = true
    vim.api.nvim_buf_set_lines(listing, 0, -1, false, lines)
    vim.bo[listing].modifiable = false
    return true
  end
  refresh()
  vim.cmd('vertical sbuffer ' .. listing)
  vim.cmd('wincmd p')
  local group = vim.api.nvim_create_augroup('korva_listing_' .. listing, { clear = true })
  vim.api.nvim_create_autocmd('DiagnosticChanged', {
    group = group,
    buffer = source,
    callback = function()
      if not refresh() then
        vim.api.nvim_del_augroup_by_id(group)
      end
    end,
  })
  return listing
end

function M.setup(opts)
  config = vim.tbl_deep_extend('force', vim.deepcopy(M.defaults), opts or {})
  local group = vim.api.nvim_create_augroup('korva_lsp', { clear = true })
  if config.detect then
    vim.api.nvim_create_autocmd({ 'BufNewFile', 'BufRead' }, {
      group = group,
      pattern = '*.asm',
      command = 'setlocal filetype=korva',
    })
  end
  vim.api.nvim_create_autocmd('FileType', {
    group = group,
    pattern = 'korva',
    callback = function(args)
      M.attach(args.buf)
    end,
  })
end

return M
