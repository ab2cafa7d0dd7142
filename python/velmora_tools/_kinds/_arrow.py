"""pyarrow Tables and RecordBatches: holes are nulls, every column keeps its type,
the schema keeps its metadata (a field that gets a hole is marked nullable).

A new chunk shares the data buffers of the input's chunk and only gets a new
validity bitmap (dictionary chunks share their indices and dictionary); nested
chunks (lists, structs, maps) are rebuilt by `if_else`. Chunked columns and sliced
chunks (offset != 0) work as they are; columns and chunks without a hole are the
input's own. Unions and run-end encoded columns have no validity bitmap to take a
hole: they are refused with TypeError.

Missing in Arrow: null, NaN in floating columns, and the texts "nan", "NaN" and
"<NA>" in string columns (dictionary-encoded ones too).
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
import pyarrow as pa  # type: ignore[import-untyped, import-not-found, unused-ignore]
import pyarrow.compute as pc  # type: ignore[import-untyped, import-not-found, unused-ignore]

from velmora_tools._kinds._base import TableView, engine_labels
from velmora_tools._kinds._cells import MARKERS, check_bits, some

if TYPE_CHECKING:
    import numpy.typing as npt

    from velmora_tools._kinds._base import Source


def _text_type(t: Any) -> bool:
    if pa.types.is_dictionary(t):
        t = t.value_type
    return bool(pa.types.is_string(t) or pa.types.is_large_string(t) or pa.types.is_string_view(t))


def column_mask(column: Any) -> npt.NDArray[np.bool_]:
    """True where a cell of the column (an Array or a ChunkedArray) is missing."""
    mask = pc.is_null(column, nan_is_null=True)
    if _text_type(column.type):
        texts = column if pa.types.is_string(column.type) else column.cast(pa.large_string())
        markers = pc.is_in(texts, value_set=pa.array(MARKERS, type=texts.type))
        mask = pc.or_(mask, pc.fill_null(markers, False))
    return np.asarray(mask.to_numpy(zero_copy_only=False), dtype=bool)


def _chunk_holes(row: npt.NDArray[np.uint8], start: int, offset: int, length: int) -> npt.NDArray[np.uint8] | None:
    """The holes of rows start ... start + length - 1 as a bitmap laid out like the
    validity of a chunk at `offset` (bit offset + i for row start + i, all other
    bits 0), or None where there is none."""
    end = offset + length
    if (start - offset) % 8 == 0 and start >= offset:  # the bytes as they are
        first = (start - offset) // 8
        holes = row[first:first + (end + 7) // 8].copy()
    else:
        flags = np.unpackbits(row[start // 8:(start + length + 7) // 8], bitorder="little")[start % 8:][:length]
        shifted = np.packbits(np.concatenate([np.zeros(offset % 8, np.uint8), flags]), bitorder="little")
        holes = np.concatenate([np.zeros(offset // 8, np.uint8), shifted])
    holes[:offset // 8] = 0
    holes[offset // 8] &= (0xFF << (offset % 8)) & 0xFF
    if end % 8:
        holes[end // 8] &= (1 << (end % 8)) - 1
    return holes if holes.any() else None


def _with_validity(chunk: Any, holes: npt.NDArray[np.uint8]) -> Any:
    # Types without children: the validity bitmap is the first buffer.
    buffers = chunk.buffers()
    valid = ~holes if buffers[0] is None else np.frombuffer(buffers[0], np.uint8, count=len(holes)) & ~holes
    return pa.Array.from_buffers(chunk.type, len(chunk), [pa.py_buffer(valid), *buffers[1:]], offset=chunk.offset)


def _holed(chunk: Any, holes: npt.NDArray[np.uint8], label: Any) -> Any:
    t = chunk.type
    if isinstance(t, pa.BaseExtensionType):
        return pa.ExtensionArray.from_storage(t, _holed(chunk.storage, holes, label))
    if pa.types.is_null(t):
        return chunk
    if pa.types.is_dictionary(t):
        indices = _with_validity(chunk.indices, holes)
        return pa.DictionaryArray.from_arrays(indices, chunk.dictionary, ordered=t.ordered)
    if t.num_fields == 0:
        return _with_validity(chunk, holes)
    if pa.types.is_union(t) or pa.types.is_run_end_encoded(t):
        raise TypeError(f"column {label!r} holds {t}, which has no validity bitmap to take a hole; "
                        "cast it to a plain type first")
    flags = np.unpackbits(holes, count=chunk.offset + len(chunk), bitorder="little")[chunk.offset:].view(np.bool_)
    return pc.if_else(pa.array(flags), pa.scalar(None, type=t), chunk)


class ArrowView(TableView):
    """A pyarrow Table or RecordBatch."""

    _noun = "Arrow table"
    kind = "arrow"

    def __init__(self, table: Any) -> None:
        self.table = table
        self.rows, self.width = table.num_rows, table.num_columns
        self.labels: list[str] = table.schema.names
        self._batch = isinstance(table, pa.RecordBatch)

    def _chunks(self, j: int) -> list[Any]:
        column = self.table.column(j)
        return [column] if self._batch else list(column.chunks)

    def _locate(self, label: Any) -> list[int] | None:
        if not isinstance(label, str):
            return None
        return [j for j, name in enumerate(self.labels) if name == label] or None

    def source(self, j: int) -> Source:
        column = self.table.column(j)
        if pa.types.is_floating(column.type) and column.null_count == 0:
            values = [chunk.to_numpy(zero_copy_only=True) for chunk in self._chunks(j)]
            if len(values) == 1 and column.type == pa.float64():
                return np.asarray(values[0], dtype=np.float64)  # the table's own values
            # Other floats, or several chunks: a byte a row, which beats joining them.
            mask = np.empty(self.rows, dtype=bool)
            start = 0
            for part in values:
                np.isnan(part, out=mask[start:start + len(part)])
                start += len(part)
            return some(mask)
        if column.null_count == 0 and not (pa.types.is_floating(column.type) or _text_type(column.type)):
            return None
        return some(column_mask(column))

    def with_holes(self, bits: npt.NDArray[np.uint8], positions: Sequence[int]) -> Any:
        check_bits(bits, positions, self.rows, self.width)
        out = self.table
        for g, j in enumerate(positions):
            chunks, start, changed = [], 0, False
            for chunk in self._chunks(j):
                holes = _chunk_holes(bits[g], start, chunk.offset, len(chunk)) if len(chunk) else None
                chunks.append(chunk if holes is None else _holed(chunk, holes, self.labels[j]))
                changed |= holes is not None
                start += len(chunk)
            if changed:
                field = self.table.schema.field(j)
                column = chunks[0] if self._batch else pa.chunked_array(chunks, type=field.type)
                out = out.set_column(j, field.with_nullable(True), column)
        return out

    def engine_table(self, positions: Sequence[int]) -> Any:
        chosen = self.table.select(list(positions))
        try:
            return chosen.rename_columns(engine_labels(len(positions))).to_pandas()
        except ImportError as e:
            raise ImportError("MAR and MNAR read an Arrow table through pandas (pip install pandas)") from e
