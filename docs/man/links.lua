-- Filters the manual's pages for the manual pages.
--
-- Links between the manual's pages mean nothing in a manual page: their
-- text stays, the target goes. Links to the web keep their address.
function Link(el)
  if el.target:match("^https?:") then return nil end
  return el.content
end

-- A table becomes a list: each row's first cell is the term, the others
-- follow as its text (named by their column when there are more than one),
-- since a terminal of 80 columns cannot show the manual's wider tables.
function Table(el)
  local t = pandoc.utils.to_simple_table(el)
  local items = {}
  for _, row in ipairs(t.rows) do
    local term = pandoc.utils.blocks_to_inlines(row[1])
    local text = {}
    for i = 2, #row do
      local cell = pandoc.utils.blocks_to_inlines(row[i])
      if #row > 2 then
        local name = pandoc.utils.blocks_to_inlines(t.headers[i])
        local inlines = pandoc.List({pandoc.Emph(name), pandoc.Str(":"), pandoc.Space()})
        inlines:extend(cell)
        cell = inlines
      end
      table.insert(text, pandoc.Plain(cell))
      if i < #row then table.insert(text, pandoc.RawBlock("man", ".br")) end
    end
    table.insert(items, {term, {text}})
  end
  return pandoc.DefinitionList(items)
end
