CREATE TABLE OrderLine (
  OrderNo   INTEGER,
  LineNo    SMALLINT,
  ItemCode  CHARACTER(8) NOT NULL,
  Quantity  INTEGER DEFAULT 1 CHECK (Quantity > 1),
  Price     FLOAT(12,2),
  Entered   TIMESTAMP,
  PRIMARY KEY (OrderNo, LineNo),
  FOREIGN KEY LineOrder (OrderNo) REFERENCES Orders (OrderNo),
  UNIQUE (ItemCode, OrderNo)
);
