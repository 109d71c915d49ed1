// Spreadsheet cells in A1 notation: a column's letters and a cell's address, counted from 1.

export function columnName(column: number): string {
  let name = '';
  for (let n = column; n > 0; n = Math.floor((n - 1) / 26)) name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
  return name;
}

export const address = (row: number, column: number): string => `${columnName(column)}${row}`;
